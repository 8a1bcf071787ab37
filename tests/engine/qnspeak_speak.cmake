# The speak tool speaking with the built voice: files that sox reads as the tool reports them, raw
# samples, options and refusals; and its intelligibility: pocketsphinx's word error rate on the
# held-out sentences beside that of the source voice's own recordings of them. Both need the
# voice (made by the default build when the voice builder is there).
# qn_engine_voice: the voice file, from engine_data.cmake.
set(qn_speak_voice ${qn_engine_voice})
if(TARGET qnspeak AND (TARGET voice_slt16_usel OR EXISTS ${qn_speak_voice}))
  add_test(NAME engine.qnspeak_speak
    COMMAND ${QN_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/engine/qnspeak_speak_check.py
            $<TARGET_FILE:qnspeak> ${qn_speak_voice})
  set_tests_properties(engine.qnspeak_speak PROPERTIES LABELS engine)
  # The synthesis and the recogniser are deterministic: the figure moves only when the voice or
  # the engine changes. The README gives it.
  if(QN_POCKETSPHINX AND QN_VOICE_DATA_DIR)
    add_test(NAME engine.qnspeak_wer
      COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/ref/wer_qnspeak.py
              --qnspeak $<TARGET_FILE:qnspeak> --voice ${qn_speak_voice}
              --sentences ${CMAKE_SOURCE_DIR}/data/voice/heldout_en_us.txt
              --source-wav-dir ${QN_VOICE_DATA_DIR}/heldout/wav -j 4 --max-excess 10
              --report ${CMAKE_BINARY_DIR}/data/voice/heldout/wer_qnspeak.txt)
    set_tests_properties(engine.qnspeak_wer PROPERTIES LABELS engine PROCESSORS 4)
  endif()
endif()
