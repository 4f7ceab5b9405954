# Reads every #include of the tree and fails on an edge the layering forbids,
# printing the file and the line.
#
#   cmake -DROOT=<source tree> -P check_includes.cmake
#   cmake -DROOT=<source tree> -DSHOW=ON -P check_includes.cmake
#
# With SHOW it also prints the graph it found: for each layer, the layers its
# files include and how many includes make each edge.
#
# A file's layer is its top folder. Windows code (a path with a win32/ folder,
# or a file named after win32, as in ports_win32.cpp) may also include the
# Windows headers and the Windows files of the layers it may include; portable
# code includes neither. POSIX system headers likewise belong to POSIX code
# (posix/, or a file named after posix).
#
# The allowed edges, a layer and what it may include (layers, or single
# headers where a layer may see one file of another):
set(PALVO_LAYERS
  "platform:platform"
  "sim:platform sim"
  "host:platform host"
  "board:platform board"
  "object:platform host object"
  "link:platform object link"
  "model:platform host object link model"
  "effects:platform host object link model effects"
  "widgets:platform widgets"
  "dialogs:platform host object link model widgets dialogs"
  "panel:platform host object link model widgets dialogs panel"
  "statements:platform sim host board object link model effects panel dialogs statements"
  "remote:platform sim host board object link model effects panel dialogs statements remote"
  "cli:platform sim host board object link model effects widgets panel dialogs statements remote cli"
  "control:platform host board object link model effects widgets panel dialogs statements remote control"
  "standin:platform sim standin"
  "bench:platform sim host board object link model effects widgets panel dialogs statements remote control standin bench"
  "fuzz:platform sim host board object model dialogs statements remote cli fuzz"
  "tests:platform sim host board object link model effects widgets panel dialogs statements remote cli control standin tests"
)

cmake_policy(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P check_includes.cmake")
endif()

set(windows_headers "windows|winioctl|winreg|winuser|wtypes|oaidl|objbase|ole2|oleauto|olectl|ocidl|unknwn|dispex|sddl|commctrl|commdlg|shellapi|shlobj|initguid")
set(posix_headers "unistd|pwd|fcntl|dlfcn|pthread|poll|termios|libusb-1\\.0/libusb|sys/[a-z_]+")

# Whether `path` is code of one system: a folder named `system`, or a file
# named after it (ports_win32.cpp, system_paths_posix_test.cpp).
function(is_system_path system path out)
  if(path MATCHES "(^|/|_)${system}(/|_|\\.)")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

set(known_layers)
foreach(row IN LISTS PALVO_LAYERS)
  string(REPLACE ":" ";" parts "${row}")
  list(GET parts 0 layer)
  list(GET parts 1 allowed)
  string(REPLACE " " ";" allowed "${allowed}")
  set(allowed_${layer} ${allowed})
  list(APPEND known_layers ${layer})
endforeach()

# The folders of the table are read; anything else at the top (build
# folders among them) is not ours to check.
set(sources)
foreach(layer IN LISTS known_layers)
  file(GLOB_RECURSE layer_sources RELATIVE ${ROOT} ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.cpp)
  list(APPEND sources ${layer_sources})
endforeach()
set(violations 0)
set(checked 0)
foreach(file IN LISTS sources)
  string(REGEX MATCH "^[^/]+" layer "${file}")
  is_system_path(win32 "${file}" file_windows)
  is_system_path(posix "${file}" file_posix)
  math(EXPR checked "${checked} + 1")

  file(STRINGS ${ROOT}/${file} lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(quote "${CMAKE_MATCH_1}")
    set(target "${CMAKE_MATCH_2}")
    set(problem "")
    if(quote STREQUAL "<")
      if(target MATCHES "^(${windows_headers})\\.h$" AND NOT file_windows)
        set(problem "portable code includes the Windows header <${target}>")
      elseif(target MATCHES "^(${posix_headers})\\.h$" AND NOT file_posix)
        set(problem "portable code includes the POSIX header <${target}>")
      endif()
    else()
      string(REGEX MATCH "^[^/]+" target_layer "${target}")
      if(NOT target MATCHES "/")
        # A file beside the including one.
      elseif(NOT target_layer IN_LIST known_layers)
        set(problem "\"${target}\" is in no layer of the table")
      else()
        is_system_path(win32 "${target}" target_windows)
        if(target_windows AND NOT file_windows)
          set(problem "portable code includes the Windows file \"${target}\"")
        elseif(NOT target_layer IN_LIST allowed_${layer} AND NOT target IN_LIST allowed_${layer})
          set(problem "${layer}/ may not include ${target_layer}/ (\"${target}\")")
        endif()
      endif()
    endif()
    if(SHOW AND quote STREQUAL "\"" AND target MATCHES "/" AND target_layer IN_LIST known_layers
       AND NOT target_layer STREQUAL layer)
      if(NOT DEFINED edges_${layer}_${target_layer})
        set(edges_${layer}_${target_layer} 0)
        list(APPEND targets_${layer} ${target_layer})
      endif()
      math(EXPR edges_${layer}_${target_layer} "${edges_${layer}_${target_layer}} + 1")
    endif()
    if(problem)
      message("${file}:${number}: ${problem}")
      math(EXPR violations "${violations} + 1")
    endif()
  endforeach()
endforeach()

if(SHOW)
  foreach(layer IN LISTS known_layers)
    set(line "")
    foreach(target_layer IN LISTS targets_${layer})
      string(APPEND line " ${target_layer}(${edges_${layer}_${target_layer}})")
    endforeach()
    if(NOT line)
      set(line " nothing")
    endif()
    string(REPLACE ";" " " allowed "${allowed_${layer}}")
    message("${layer} includes${line}    [may include: ${allowed}]")
  endforeach()
endif()

if(violations GREATER 0)
  message(FATAL_ERROR "layering: ${violations} forbidden include(s) in ${checked} files")
endif()
message("layering: ${checked} files, every include allowed")
