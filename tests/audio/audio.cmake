# sox and soxi judge the wave files; python3 (audioop, wave, aifc, json) is passed to every suite.
find_program(QN_SOXI soxi)
foreach(t audio_qndr_waveio_test audio_qndr_waveio_trans_test audio_qndr_track_test)
  if(TARGET ${t})
    target_compile_definitions(${t} PRIVATE QN_SOX="${QN_SOX}" QN_SOXI="${QN_SOXI}")
  endif()
endforeach()
