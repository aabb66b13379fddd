# Writes a gzipped man page from a program's --help text:
#   cmake -DPROGRAM=<executable> -DNAME=<name> -DSUMMARY=<one line> -DVERSION=<v> -DOUTPUT=<file.1.gz> -P man_page.cmake
execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${status})")
endif()
string(TOUPPER "${NAME}" title)
# troff: a backslash is written \e, and a line starting with a dot or an apostrophe is escaped.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" help "\n${help}")
string(SUBSTRING "${help}" 1 -1 help)
file(WRITE "${OUTPUT}.tmp"
  ".TH ${title} 1 \"2025-12-18\" \"Tavrin ${VERSION}\" \"User Commands\"\n"
  ".SH NAME\n${NAME} \\- ${SUMMARY}\n"
  ".SH DESCRIPTION\n.nf\n${help}.fi\n"
  ".SH FILES\n.TP\n/usr/share/tavrin\nvocabulary pack, face models, protocols and licence texts\n"
  ".SH SEE ALSO\nThe licence texts in /usr/share/tavrin/LICENSES.txt.\n")
execute_process(COMMAND gzip -9n -c "${OUTPUT}.tmp" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE status)
file(REMOVE "${OUTPUT}.tmp")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed for ${OUTPUT}")
endif()
