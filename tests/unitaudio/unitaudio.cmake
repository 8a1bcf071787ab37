# opusdec (opus-tools) judges the standard-interface Opus streams; libopus comes with the library.
find_program(QN_OPUSDEC opusdec)
if(NOT QN_OPUSDEC)
  set(QN_OPUSDEC opusdec)
endif()
if(TARGET unitaudio_qndr_opus_test)
  target_compile_definitions(unitaudio_qndr_opus_test PRIVATE QN_OPUSDEC="${QN_OPUSDEC}")
endif()
