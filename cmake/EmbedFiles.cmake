# Embeds files into a target at build time as std::string_view constants.
#
#   embed_files(<target> NAMESPACE <ns> INCLUDE <header> FILES <name> <file> [<name> <file> ...])
#
# Adds to <target> a generated source that includes <header> (which declares the names as
# `extern const std::string_view`) and defines <ns>::<name> as the bytes of <file>. Every byte
# is written as a hex escape, so quotes, backslashes, UTF-8 and NUL all come through unchanged.
# Editing one file regenerates that source and recompiles it alone.
#
# The same file runs as the generator script (cmake -P) at build time.

if(CMAKE_SCRIPT_MODE_FILE)
  # Generator: EMBED_OUTPUT, EMBED_NAMESPACE, EMBED_INCLUDE, EMBED_FILES (name|file|name|file...).
  string(REPLACE "|" ";" EMBED_FILES "${EMBED_FILES}")
  set(text "// Generated at build time by cmake/EmbedFiles.cmake from the files named below; edit those.\n")
  string(APPEND text "#include \"${EMBED_INCLUDE}\"\n\nnamespace ${EMBED_NAMESPACE} {\n")
  list(LENGTH EMBED_FILES count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET EMBED_FILES ${i} name)
    list(GET EMBED_FILES ${j} file)
    file(READ "${file}" hex HEX)
    string(LENGTH "${hex}" hexLength)
    math(EXPR size "${hexLength} / 2")
    # 32 bytes to a line, each byte as \xNN. Adjacent literals join after escapes are read,
    # so an escape never runs into the next line's digits.
    string(APPEND text "\n// ${file}\nnamespace {\nconstexpr char ${name}Bytes[] = \"\"")
    set(at 0)
    while(at LESS hexLength)
      string(SUBSTRING "${hex}" ${at} 64 line)
      string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" line "${line}")
      string(APPEND text "\n    \"${line}\"")
      math(EXPR at "${at} + 64")
    endwhile()
    string(APPEND text ";\n}\nconst std::string_view ${name}{${name}Bytes, ${size}};\n")
  endforeach()
  string(APPEND text "\n}  // namespace ${EMBED_NAMESPACE}\n")
  # Left alone when unchanged, so touching a file recompiles nothing.
  file(WRITE "${EMBED_OUTPUT}.tmp" "${text}")
  file(COPY_FILE "${EMBED_OUTPUT}.tmp" "${EMBED_OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${EMBED_OUTPUT}.tmp")
  return()
endif()

function(embed_files target)
  cmake_parse_arguments(PARSE_ARGV 1 EMBED "" "NAMESPACE;INCLUDE" "FILES")
  list(LENGTH EMBED_FILES count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "embed_files(${target}): FILES takes pairs of a name and a file")
  endif()
  set(pairs "")
  set(inputs "")
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET EMBED_FILES ${i} name)
    list(GET EMBED_FILES ${j} file)
    get_filename_component(file "${file}" ABSOLUTE)
    list(APPEND pairs "${name}" "${file}")
    list(APPEND inputs "${file}")
  endforeach()
  string(MAKE_C_IDENTIFIER "${EMBED_NAMESPACE}" stem)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}_${stem}_embedded.cpp")
  # Semicolons would split the list into separate arguments on the way to the script.
  string(REPLACE ";" "|" pairs "${pairs}")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DEMBED_OUTPUT=${output}" "-DEMBED_NAMESPACE=${EMBED_NAMESPACE}"
            "-DEMBED_INCLUDE=${EMBED_INCLUDE}" "-DEMBED_FILES=${pairs}" -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    DEPENDS ${inputs} "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    COMMENT "Embedding ${EMBED_NAMESPACE} files into ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
  # It needs none of the target's precompiled headers, and so waits for none of them.
  set_source_files_properties("${output}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()
