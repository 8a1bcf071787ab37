# The speak tool speaking with the built voice: files that sox reads as the tool reports them, raw
# samples, options and refusals; and its intelligibility: pocketsphinx's word error rate on the
# held-out sentences beside that of the source voice's own recordings of them. Both need the
# voice (made by the default build when the voice builder is there).
# qn_engine_voice: the voice file, from engine_data.cmake.
set(qn_speak_voice ${qn_engine_voice})
if(TARGET qnspeak AND (TARGET voice_slt16_usel OR EXISTS ${qn_speak_voice}))
  # With the DNN test voices, the tool speaks with one of them too.
  set(qn_speak_dnn_voice "")
  if(DEFINED QN_DNN_TEST_VOICES AND TARGET dnn_test_voices)
    set(qn_speak_dnn_voice ${QN_DNN_TEST_VOICES}/lpc.tpdb)
  endif()
  add_test(NAME engine.qnspeak_speak
    COMMAND ${QN_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/engine/qnspeak_speak_check.py
            $<TARGET_FILE:qnspeak> ${qn_speak_voice} ${qn_speak_dnn_voice})
  set_tests_properties(engine.qnspeak_speak PROPERTIES LABELS engine)
  # Intelligibility, in one run: both voices the build makes speak the two held-out sets
  # (WordNet sentences and the Jargon File's, none in the recordings), pocketsphinx transcribes
  # them beside the source voice's own recordings. The synthesis and the recogniser are
  # deterministic, so each floor is the figure reached (the README gives them): a change that
  # makes a voice less clear fails here. Beside them, the distance from the source: the goal is
  # 2 points for the unit-selection voice (reached on both sets with its PCM unit audio) and
  # 4 for the DNN voice.
  if(QN_POCKETSPHINX AND QN_VOICE_DATA_DIR AND TARGET voice_heldout_prose)
    set(qn_wer_args --voice usel=${qn_speak_voice}
        --set heldout=${CMAKE_SOURCE_DIR}/data/voice/heldout_en_us.txt=${QN_VOICE_DATA_DIR}/heldout/wav
        --set prose=${CMAKE_SOURCE_DIR}/data/voice/heldout_prose_en_us.txt=${QN_VOICE_DATA_DIR}/heldout_prose/wav
        --max-wer usel:heldout=20.1 --max-wer usel:prose=20.5
        --max-excess usel:heldout=2 --max-excess usel:prose=2)
    if(DEFINED QN_DNN_VOICE_FILE AND TARGET voice_slt16_dnn)
      list(APPEND qn_wer_args --voice dnn=${QN_DNN_VOICE_FILE}
           --max-wer dnn:heldout=19.3 --max-wer dnn:prose=19.1
           --max-excess dnn:heldout=4 --max-excess dnn:prose=4)
    endif()
    add_test(NAME engine.qnspeak_wer
      COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/ref/wer_qnspeak.py
              --qnspeak $<TARGET_FILE:qnspeak> ${qn_wer_args} -j 4
              --report ${CMAKE_BINARY_DIR}/data/voice/wer_qnspeak.txt)
    set_tests_properties(engine.qnspeak_wer PROPERTIES LABELS engine PROCESSORS 4 TIMEOUT 1800)
  endif()
endif()
