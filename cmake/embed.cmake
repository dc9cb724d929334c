# Generates a C++ source that holds files as byte arrays, looked up by file name.
#   cmake -DOUTPUT=<file.cpp> -DFUNCTION=<qualified function name> -DHEADER=<include> -DINPUTS=<a;b;c> -P embed.cmake
# The generated function has the signature  std::string_view FUNCTION(std::string_view name).
set(body "")
set(table "")
set(index 0)
foreach(input IN LISTS INPUTS)
  file(READ "${input}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR byte_count "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  get_filename_component(name "${input}" NAME)
  string(APPEND body "constexpr char data_${index}[] = {${bytes} '\\0'};\n")
  string(APPEND table "    {\"${name}\", std::string_view(data_${index}, ${byte_count})},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(REGEX REPLACE "::[^:]+$" "" namespace "${FUNCTION}")
string(REGEX REPLACE "^.*::" "" function "${FUNCTION}")
file(WRITE "${OUTPUT}.tmp" "// Generated from files of the source tree; do not edit.
#include \"${HEADER}\"

#include <string_view>
#include <utility>

namespace {
${body}
constexpr std::pair<std::string_view, std::string_view> files[] = {
${table}};
}  // namespace

namespace ${namespace} {
std::string_view ${function}(std::string_view name) {
    for (const auto& [file, data] : files) {
        if (file == name) return data;
    }
    return {};
}
}  // namespace ${namespace}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
