# The markup's pitch factor measured on the audio of both built voices: SPTK's pitch tracker
# (Debian's sptk) judges the median F0 of a sentence spoken at several factors.
# qn_engine_voice: the unit-selection voice file, from engine_data.cmake.
if(TARGET qnspeak AND QN_PYTHON3 AND TARGET voice_slt16_usel AND TARGET voice_slt16_dnn AND DEFINED QN_DNN_VOICE_FILE)
  add_test(NAME engine.pitch_factor
    COMMAND ${QN_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/engine/pitch_factor_check.py
            $<TARGET_FILE:qnspeak> ${QN_DNN_VOICE_FILE} ${qn_engine_voice})
  set_tests_properties(engine.pitch_factor PROPERTIES LABELS engine)
endif()
