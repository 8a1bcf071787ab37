# The say tool as a user runs it, through the plug-in's entry points with each built voice, judged
# by sox (only for the voices the build made).
if(TARGET qnsay AND TARGET voice_slt16_usel AND DEFINED QN_VOICE_FILE)
  add_test(NAME tools.qnsay
    COMMAND ${QN_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/qnsay_check.py $<TARGET_FILE:qnsay> ${QN_VOICE_FILE})
  set_tests_properties(tools.qnsay PROPERTIES LABELS tools)
endif()
if(TARGET qnsay AND TARGET voice_slt16_dnn AND DEFINED QN_DNN_VOICE_FILE)
  add_test(NAME tools.qnsay_dnn
    COMMAND ${QN_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/qnsay_check.py $<TARGET_FILE:qnsay> ${QN_DNN_VOICE_FILE})
  set_tests_properties(tools.qnsay_dnn PROPERTIES LABELS tools)
endif()
