# The signal processing of synth/ judged by outside tools: SPTK 3 (Debian's sptk) for the MLSA
# vocoder, its filter, frequency warping and impulse responses; numpy for the band cepstrum's LPC;
# python3's audioop for the mu-law conversions. A small program runs our code on raw files, then
# Debian's python3 runs the tools and compares (tests/ref/qndsp_ref.py).
add_executable(synth_qndsp_ref_tool ${CMAKE_CURRENT_LIST_DIR}/qndsp_ref_tool.cpp)
target_link_libraries(synth_qndsp_ref_tool PRIVATE qn_synth)
set(QN_QNDSP_REF_DIR ${CMAKE_CURRENT_BINARY_DIR}/qndsp_ref)
set(QN_QNDSP_SENTENCE ${CMAKE_SOURCE_DIR}/tests/data/synth/slt_sentence.wav)
foreach(mode mlsa filter warp c2ir lpc ulaw)
  if(mode STREQUAL "mlsa" OR mode STREQUAL "filter")
    set(args $<TARGET_FILE:synth_qndsp_ref_tool> ${QN_QNDSP_SENTENCE} ${QN_QNDSP_REF_DIR}/${mode})
  else()
    set(args $<TARGET_FILE:synth_qndsp_ref_tool> ${QN_QNDSP_REF_DIR}/${mode})
  endif()
  add_test(NAME synth_qndsp_ref_${mode}
           COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/ref/qndsp_ref.py ${mode} ${args})
  set_tests_properties(synth_qndsp_ref_${mode} PROPERTIES LABELS synth)
endforeach()
