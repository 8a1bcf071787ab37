# The signal utilities judged by outside tools: SPTK 3 (Debian's sptk) for the LPC, cepstrum, LSP
# and mel-generalised conversions on tables of random stable filters, numpy and scipy for the
# windows, autocorrelation and filters. A small program runs our code on raw files, then Debian's
# python3 runs the tools and compares (tests/ref/sigutil_ref.py).
add_executable(audio_sigutil_ref_tool ${CMAKE_CURRENT_LIST_DIR}/sigutil_ref_tool.cpp)
target_link_libraries(audio_sigutil_ref_tool PRIVATE qn_audio)
foreach(mode cepstrum lsp mgc numpy)
  add_test(NAME audio_sigutil_ref_${mode}
           COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/ref/sigutil_ref.py ${mode}
                   $<TARGET_FILE:audio_sigutil_ref_tool> ${CMAKE_CURRENT_BINARY_DIR}/sigutil_ref/${mode})
  set_tests_properties(audio_sigutil_ref_${mode} PROPERTIES LABELS audio)
endforeach()
