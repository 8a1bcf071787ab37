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

# The corpus's voice must be understood: the held-out sentences spoken by it through unit
# selection and the concatenation, transcribed by pocketsphinx. Festival's own recordings of
# them score 19.5% (voice.wer_source); broken joins, a wrong rate or silence score far above 35%.
if(TARGET voice_slt16_usel AND TARGET qn_voicebuild AND QN_POCKETSPHINX)
  set(usel_wavs ${CMAKE_CURRENT_BINARY_DIR}/voicebuild_heldout)
  add_test(NAME tools.voice_wer_usel
    COMMAND sh -c "mkdir -p '${usel_wavs}' && '$<TARGET_FILE:qn_voicebuild>' --voice '${QN_VOICE_FILE}' \
--speak '${CMAKE_SOURCE_DIR}/data/voice/heldout_en_us.txt' --wav-dir '${usel_wavs}' > /dev/null && \
'${QN_PYTHON3}' '${CMAKE_SOURCE_DIR}/tests/ref/wer_pocketsphinx.py' \
--sentences '${CMAKE_SOURCE_DIR}/data/voice/heldout_en_us.txt' --wav-dir '${usel_wavs}' -j 4 --max-wer 35")
  set_tests_properties(tools.voice_wer_usel PROPERTIES LABELS tools)
endif()
