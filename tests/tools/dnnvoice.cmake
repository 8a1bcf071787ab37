# The trained DNN voice (data/voice/dnn/), once the build has assembled it:
# - its exported networks, as the runtime loads them from the voice file, equal numpy's forward
#   pass of the trained weights, and their interfaces are the layout the engine fills;
# - the speak tool's checks pass with it;
# - the speak tool speaks the held-out sentences with it and pocketsphinx understands them:
#   Festival's own recordings score 19.5%, the voice 23.4% when it was trained; a voice whose
#   networks, features or vocoder settings went wrong scores far above 40%.
if(DEFINED QN_DNN_VOICE_FILE AND TARGET voice_slt16_dnn AND TARGET synth_qndnn_ref_tool AND QN_PYTHON3)
  add_test(NAME tools.dnnvoice_numpy
    COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/ref/dnn_trained_voice.py ${QN_DNN_VOICE_FILE}
            ${CMAKE_SOURCE_DIR}/data/voice/dnn/model $<TARGET_FILE:synth_qndnn_ref_tool>
            ${CMAKE_CURRENT_BINARY_DIR}/dnnvoice_numpy)
  set_tests_properties(tools.dnnvoice_numpy PROPERTIES LABELS tools)
  # The speak tool's own checks, with this voice: files of the rate and length the tool reports.
  if(TARGET qnspeak)
    add_test(NAME tools.dnnvoice_speak
      COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/engine/qnspeak_speak_check.py $<TARGET_FILE:qnspeak>
              ${QN_DNN_VOICE_FILE})
    set_tests_properties(tools.dnnvoice_speak PROPERTIES LABELS tools)
  endif()
  if(QN_POCKETSPHINX AND TARGET qnspeak)
    add_test(NAME tools.dnnvoice_wer
      COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/ref/wer_qnspeak.py --qnspeak $<TARGET_FILE:qnspeak>
              --voice ${QN_DNN_VOICE_FILE} --sentences ${CMAKE_SOURCE_DIR}/data/voice/heldout_en_us.txt
              --source-wav-dir ${QN_VOICE_DATA_DIR}/heldout/wav -j 4 --max-wer 40)
    set_tests_properties(tools.dnnvoice_wer PROPERTIES LABELS tools PROCESSORS 4)
  endif()
endif()
