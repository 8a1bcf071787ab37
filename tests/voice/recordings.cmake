# The voice recordings (data/voice/): the small set's manifests against its audio, sox and our
# speak tool, damaged manifests, a second recording byte for byte; the corpus selection; and the
# intelligibility harness, on a table and on Festival's held-out recordings with pocketsphinx.
if(TARGET voice_slt16_small)
  add_test(NAME voice.recordings_small
    COMMAND ${QN_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/voice/recordings_check.py
            ${QN_VOICE_DATA_DIR}/slt16_small $<TARGET_FILE:qnspeak> ${QN_EN_TPDB})
  add_test(NAME voice.corpus_selection
    COMMAND ${QN_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/voice/corpus_check.py
            ${QN_VOICE_DATA_DIR}/slt16/sentences.txt ${QN_VOICE_DATA_DIR}/slt16_small/sentences.txt
            ${CMAKE_SOURCE_DIR}/data/voice/heldout_en_us.txt
            ${CMAKE_SOURCE_DIR}/data/voice/heldout_prose_en_us.txt)
  add_test(NAME voice.recordings_manifest
    COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/data/voice/check_manifest.py ${QN_VOICE_DATA_DIR}/slt16)
  set_tests_properties(voice.recordings_small voice.corpus_selection voice.recordings_manifest
                       PROPERTIES LABELS voice)
endif()
add_test(NAME voice.wer_self_test
  COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/ref/wer_pocketsphinx.py --self-test)
set_tests_properties(voice.wer_self_test PROPERTIES LABELS voice)
# Festival's own voice must be understood: a broken recogniser run, a wrong rate or a broken
# count shows as a rate far above the 19.5% measured (data/voice/README.md).
if(TARGET voice_heldout AND QN_POCKETSPHINX)
  add_test(NAME voice.wer_source
    COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/ref/wer_pocketsphinx.py
            --sentences ${CMAKE_SOURCE_DIR}/data/voice/heldout_en_us.txt
            --wav-dir ${QN_VOICE_DATA_DIR}/heldout/wav -j 4 --max-wer 30)
  set_tests_properties(voice.wer_source PROPERTIES LABELS voice)
endif()
