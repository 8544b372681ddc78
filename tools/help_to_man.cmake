# A program's --help text as a man page: the first sentence names it, the whole text
# is its description.
#   cmake -DPROGRAM=path/to/program -DNAME=name -DOUT=name.1 -P tools/help_to_man.cmake
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${status})")
endif()
string(REGEX MATCH "^[^.:\n]*" summary "${help}")
# roff: a backslash is \e, a hyphen-minus \- (so that options copy as typed), and a
# line that starts with a dot or a quote is no request.
foreach(text_var help summary)
  string(REPLACE "\\" "\\e" ${text_var} "${${text_var}}")
  string(REPLACE "-" "\\-" ${text_var} "${${text_var}}")
endforeach()
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
# The paragraph before "Usage:" is filled to the reader's width; the usage and the
# options keep their lines.
string(FIND "${help}" "\nUsage:" usage_at)
string(SUBSTRING "${help}" 0 ${usage_at} description)
math(EXPR usage_at "${usage_at} + 1")
string(SUBSTRING "${help}" ${usage_at} -1 usage)
string(TOUPPER "${NAME}" title)
file(WRITE ${OUT} ".TH ${title} 1 \"\" \"subsample\" \"User Commands\"\n.SH NAME\n${NAME} \\- ${summary}\n"
                  ".SH DESCRIPTION\n${description}\n.PP\n.nf\n${usage}.fi\n.SH SEE ALSO\nThe README of the subsample project.\n")
