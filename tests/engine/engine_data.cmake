# The engine suites read the built US English data base (they skip without it).
file(GLOB engine_suites CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/engine/*_test.cpp)
foreach(src ${engine_suites})
  get_filename_component(base ${src} NAME_WE)
  if(TARGET engine_${base} AND DEFINED QN_EN_TPDB)
    target_compile_definitions(engine_${base} PRIVATE QN_EN_TPDB="${QN_EN_TPDB}")
    if(TARGET data_en)
      add_dependencies(engine_${base} data_en)
    endif()
  endif()
endforeach()

# The suites that speak with the built voice read it where the voice builder leaves it (they skip
# without it).
set(qn_engine_voice ${CMAKE_BINARY_DIR}/data/voice/slt16.tpdb)
if(QN_VOICE_FILE)
  set(qn_engine_voice ${QN_VOICE_FILE})
endif()
foreach(src ${engine_suites})
  get_filename_component(base ${src} NAME_WE)
  if(TARGET engine_${base})
    target_compile_definitions(engine_${base} PRIVATE QN_VOICE_FILE_PATH="${qn_engine_voice}")
    if(TARGET voice_slt16_usel)
      add_dependencies(engine_${base} voice_slt16_usel)
    endif()
  endif()
endforeach()

# The DNN suite reads the DNN voices of tests/ref/dnn_voice.py, made on top of the data base.
if(TARGET engine_qndren_dnn_test AND DEFINED QN_DNN_TEST_VOICES AND TARGET dnn_test_voices)
  target_compile_definitions(engine_qndren_dnn_test PRIVATE QN_DNN_TEST_VOICES="${QN_DNN_TEST_VOICES}")
  add_dependencies(engine_qndren_dnn_test dnn_test_voices)
endif()
