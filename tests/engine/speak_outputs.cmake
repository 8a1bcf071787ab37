# What the speak tool makes of a fixed paragraph, byte for byte against tests/data/speak_outputs/:
# the data base's text outputs, each voice's spurt XML and the samples of both built voices.
# Changes that must not change behaviour keep it green; a change that mends a fault records the
# outputs again from the mended tree:
#   tests/ref/speak_outputs.py record tests/data/speak_outputs build/data/voice/slt16.tpdb \
#       build/data/voice/slt16_dnn.tpdb --qnspeak build/tools/qnspeak --db build/data/en/en_us.tpdb
if(TARGET qnspeak AND TARGET data_en AND TARGET voice_slt16_usel AND TARGET voice_slt16_dnn
   AND DEFINED QN_DNN_VOICE_FILE)
  add_test(NAME engine.speak_outputs
    COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/ref/speak_outputs.py check
            ${CMAKE_SOURCE_DIR}/tests/data/speak_outputs ${qn_engine_voice} ${QN_DNN_VOICE_FILE}
            --qnspeak $<TARGET_FILE:qnspeak> --db ${CMAKE_BINARY_DIR}/data/en/en_us.tpdb
            --keep ${CMAKE_BINARY_DIR}/tests/speak_outputs)
  set_tests_properties(engine.speak_outputs PROPERTIES LABELS engine)
endif()
