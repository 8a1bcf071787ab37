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

# numpy judges the LPC vocoders: tests/ref/lpcvoc_numpy.py writes small vocoder networks with
# seeded random weights as voice objects, lpcvoc_ref runs our vocoders on them and the script
# recomputes every sample in numpy (the network runtime's arithmetic from tests/ref/dnn_numpy.py).
add_executable(synth_lpcvoc_ref ${CMAKE_CURRENT_LIST_DIR}/lpcvoc_ref_tool.cpp)
target_link_libraries(synth_lpcvoc_ref PRIVATE qn_synth)
if(QN_PYTHON3 AND TARGET qn_tpdb AND TARGET dnn_ref)
  add_test(NAME synth_lpcvoc_numpy
           COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/ref/lpcvoc_numpy.py
                   $<TARGET_FILE:synth_lpcvoc_ref> $<TARGET_FILE:dnn_ref> $<TARGET_FILE:qn_tpdb>
                   ${CMAKE_CURRENT_BINARY_DIR}/lpcvoc_numpy)
  set_tests_properties(synth_lpcvoc_numpy PROPERTIES LABELS synth)
endif()

# numpy judges the effects: the envelope tracker and the compressor against numpy's FFTs, the
# reverb model against a float32 model in numpy, bit for bit (tests/ref/effects_numpy.py).
add_executable(synth_effects_ref ${CMAKE_CURRENT_LIST_DIR}/effects_ref_tool.cpp)
target_link_libraries(synth_effects_ref PRIVATE qn_synth)
add_test(NAME synth_effects_numpy
         COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/ref/effects_numpy.py $<TARGET_FILE:synth_effects_ref>
                 ${CMAKE_CURRENT_BINARY_DIR}/effects_numpy)
set_tests_properties(synth_effects_numpy PROPERTIES LABELS synth)
