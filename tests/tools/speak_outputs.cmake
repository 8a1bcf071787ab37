# A change meant to keep behaviour keeps the speak tool's outputs: with -DQN_SPEAK_REFERENCE=DIR,
# a record that speak_outputs.py made with a build of the tree before the change, the spurt XML
# and the samples of both built voices on the script's fixed texts must be the recorded ones,
# byte for byte.
if(QN_SPEAK_REFERENCE AND TARGET qnspeak AND DEFINED QN_EN_TPDB AND TARGET voice_slt16_usel
   AND TARGET voice_slt16_dnn AND DEFINED QN_VOICE_FILE AND DEFINED QN_DNN_VOICE_FILE)
  add_test(NAME tools.speak_outputs
    COMMAND ${QN_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/speak_outputs.py compare ${QN_SPEAK_REFERENCE}
            $<TARGET_FILE:qnspeak> ${QN_EN_TPDB} ${QN_VOICE_FILE} ${QN_DNN_VOICE_FILE})
  set_tests_properties(tools.speak_outputs PROPERTIES LABELS tools)
endif()
