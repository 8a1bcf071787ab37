# The engine suites read the built US English data base, and those that speak with the built
# voices read them where the voice builders leave them (each skips without what it reads).
set(qn_engine_voice ${CMAKE_BINARY_DIR}/data/voice/slt16.tpdb)
if(QN_VOICE_FILE)
  set(qn_engine_voice ${QN_VOICE_FILE})
endif()
file(GLOB engine_suites CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/engine/*_test.cpp)
foreach(src ${engine_suites})
  get_filename_component(base ${src} NAME_WE)
  if(NOT TARGET engine_${base})
    continue()
  endif()
  qn_test_reads_en_tpdb(engine_${base})
  qn_test_reads_built_voices(engine_${base})
endforeach()

# The exactness suite speaks with the Opus voice as well.
if(TARGET engine_qndren_usel_exact_test AND QN_OPUS_VOICE_FILE)
  target_compile_definitions(engine_qndren_usel_exact_test PRIVATE QN_OPUS_VOICE_FILE_PATH="${QN_OPUS_VOICE_FILE}")
  add_dependencies(engine_qndren_usel_exact_test voice_slt16_opus)
endif()

# The DNN suite reads the DNN voices of tests/ref/dnn_voice.py, made on top of the data base.
if(TARGET engine_qndren_dnn_test AND DEFINED QN_DNN_TEST_VOICES AND TARGET dnn_test_voices)
  target_compile_definitions(engine_qndren_dnn_test PRIVATE QN_DNN_TEST_VOICES="${QN_DNN_TEST_VOICES}")
  add_dependencies(engine_qndren_dnn_test dnn_test_voices)
endif()

# The threads and voice-file suites speak with the built DNN voice beside the unit-selection one.
foreach(suite engine_qndren_threads_test engine_qndren_voicefile_test)
  if(TARGET ${suite} AND DEFINED QN_DNN_VOICE_FILE)
    target_compile_definitions(${suite} PRIVATE QN_DNN_VOICE_FILE_PATH="${QN_DNN_VOICE_FILE}")
    if(TARGET voice_slt16_dnn)
      add_dependencies(${suite} voice_slt16_dnn)
    endif()
  endif()
endforeach()
