# The speak and say tools pointed at every kind of output and given every kind of bad input, with
# the built voice, judged by sox (only when the build made the voice).
if(TARGET qnspeak AND TARGET qnsay AND TARGET voice_slt16_usel AND DEFINED QN_VOICE_FILE)
  add_test(NAME tools.io
    COMMAND ${QN_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/tools_io_check.py
            $<TARGET_FILE:qnspeak> $<TARGET_FILE:qnsay> ${QN_VOICE_FILE})
  set_tests_properties(tools.io PROPERTIES LABELS tools TIMEOUT 900)
endif()
