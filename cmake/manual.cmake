# Turn the user manual (man macros) into a PDF: groff to PostScript, then
# ghostscript's ps2pdf. Run by the build as
#   cmake -DGROFF=... -DPS2PDF=... -DSOURCE=... -DOUTPUT=... -P manual.cmake
set(ps "${OUTPUT}.ps")
execute_process(COMMAND "${GROFF}" -man -Tps "${SOURCE}"
                OUTPUT_FILE "${ps}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${ps}")
  message(FATAL_ERROR "groff could not typeset ${SOURCE}")
endif()
execute_process(COMMAND "${PS2PDF}" "${ps}" "${OUTPUT}" RESULT_VARIABLE rc)
file(REMOVE "${ps}")
if(NOT rc EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "ps2pdf could not convert the manual")
endif()
