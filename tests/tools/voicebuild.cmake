# The voice builder's suite reads the recordings, the US English data base and, when the build
# made it, the corpus's voice file; it runs after them.
if(TARGET tools_voicebuild_test)
  if(DEFINED QN_VOICE_DATA_DIR AND DEFINED QN_EN_TPDB)
    target_compile_definitions(tools_voicebuild_test PRIVATE
      QN_VOICE_DATA_DIR="${QN_VOICE_DATA_DIR}" QN_EN_TPDB="${QN_EN_TPDB}")
  endif()
  if(DEFINED QN_VOICE_FILE)
    target_compile_definitions(tools_voicebuild_test PRIVATE QN_VOICE_FILE="${QN_VOICE_FILE}")
  endif()
  foreach(t voice_slt16_small voice_slt16_usel data_en)
    if(TARGET ${t})
      add_dependencies(tools_voicebuild_test ${t})
    endif()
  endforeach()
endif()
