# Writes the installed workflow's config.yaml: the project's, with bin_dir empty (the programs on
# the PATH) and the example run's input and sample sheet where the package puts them.
# Set before it runs: workflowConfig (the project's config.yaml) and shareDir (relative to the
# prefix).
file(READ "${workflowConfig}" config)
set(share "${CMAKE_INSTALL_PREFIX}/${shareDir}")
foreach(setting "bin_dir: \"\"" "input: ${share}/examples/run/fastq"
                "sample_sheet: ${share}/examples/run/SampleSheet.csv")
  string(REGEX MATCH "^[a-z_]+" key "${setting}")
  if(NOT config MATCHES "\n${key}: [^\n]*\n")
    message(FATAL_ERROR "workflow/config.yaml has no line '${key}: ...'")
  endif()
  string(REGEX REPLACE "\n${key}: [^\n]*\n" "\n${setting}\n" config "${config}")
endforeach()
set(installed "$ENV{DESTDIR}${share}/workflow/config.yaml")
message(STATUS "Installing: ${installed}")
file(WRITE "${installed}" "${config}")
