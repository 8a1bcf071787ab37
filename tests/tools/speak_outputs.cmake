# A change meant to keep behaviour keeps the speak tool's outputs: with -DQN_SPEAK_REFERENCE=DIR,
# a record that speak_outputs.py made with a build of the tree before the change, the spurt XML
# and the samples of both built voices on the script's fixed texts must be the recorded ones,
# byte for byte.
# QN_SPEAK_VOICES (a list) names the voice files to speak with; by default the built Opus voice
# (coded unit audio, so the decoders are heard) and the DNN voice.
if(NOT QN_SPEAK_VOICES AND DEFINED QN_OPUS_VOICE_FILE AND DEFINED QN_DNN_VOICE_FILE)
  set(QN_SPEAK_VOICES ${QN_OPUS_VOICE_FILE} ${QN_DNN_VOICE_FILE})
endif()
if(QN_SPEAK_REFERENCE AND QN_SPEAK_VOICES AND TARGET qnspeak AND DEFINED QN_EN_TPDB)
  add_test(NAME tools.speak_outputs
    COMMAND ${QN_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/speak_outputs.py compare ${QN_SPEAK_REFERENCE}
            $<TARGET_FILE:qnspeak> ${QN_EN_TPDB} ${QN_SPEAK_VOICES})
  set_tests_properties(tools.speak_outputs PROPERTIES LABELS tools)
endif()
