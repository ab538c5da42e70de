# Run as a test: cmake -DROOT=<source dir> -P check_layers.cmake
# Fails when a source file includes a header of a layer above its own.
# Layers, bottom up: the base (owners of descriptors and streams); the
# engine and the child running (copy/); the screen layer; the options; the
# views (which may use the options); the application.
# Of the engine, the layers above include only its interface: engine/engine.h
# and the browser's engine/subdirs.h; its parts (compare/, store/, spread/)
# are its own. Inside it the store lies below engine/engine.h, which includes
# it: nothing of the store includes engine/engine.h, or a header that does
# (its own headers, the thread team, the processors' count and the pending
# table include nothing that does).
function(layer_of path out)
  if(path MATCHES "^base/")
    set(${out} 0 PARENT_SCOPE)
  elseif(path MATCHES "^engine/" OR path MATCHES "^copy/")
    set(${out} 1 PARENT_SCOPE)
  elseif(path MATCHES "^screen/")
    set(${out} 2 PARENT_SCOPE)
  elseif(path MATCHES "^options/")
    set(${out} 3 PARENT_SCOPE)
  elseif(path MATCHES "^views/")
    set(${out} 4 PARENT_SCOPE)
  elseif(path MATCHES "^shell/")
    set(${out} 5 PARENT_SCOPE)
  else()
    set(${out} -1 PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE sources RELATIVE ${ROOT}
  ${ROOT}/base/*.cpp ${ROOT}/base/*.h ${ROOT}/engine/*.cpp ${ROOT}/engine/*.h
  ${ROOT}/screen/*.cpp ${ROOT}/screen/*.h
  ${ROOT}/options/*.cpp ${ROOT}/options/*.h ${ROOT}/views/*.cpp ${ROOT}/views/*.h
  ${ROOT}/shell/*.cpp ${ROOT}/shell/*.h ${ROOT}/copy/*.cpp ${ROOT}/copy/*.h)
set(failed 0)
foreach(src IN LISTS sources)
  layer_of(${src} own)
  file(STRINGS ${ROOT}/${src} includes REGEX "^#include \"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    layer_of(${header} target)
    if(target GREATER own)
      message(SEND_ERROR "${src} includes ${header}, a layer above its own")
      set(failed 1)
    endif()
    if(NOT src MATCHES "^engine/" AND header MATCHES "^engine/" AND
       NOT header MATCHES "^engine/(engine|subdirs)\\.h$")
      message(SEND_ERROR "${src} includes ${header}, a part of the engine's inside")
      set(failed 1)
    endif()
    if(src MATCHES "^engine/(store/|spread/(team|threads)\\.h$|compare/pending\\.h$)" AND
       header MATCHES "^engine/" AND
       NOT header MATCHES "^engine/(store/|spread/(team|threads)\\.h$|compare/pending\\.h$)")
      message(SEND_ERROR "${src} includes ${header}, which lies above the entry store")
      set(failed 1)
    endif()
  endforeach()
  if(NOT src MATCHES "^options/form.cpp$")
    file(STRINGS ${ROOT}/${src} form_includes REGEX "^#include <form.h>")
    if(form_includes)
      message(SEND_ERROR "${src} includes <form.h>: only the options form may")
    endif()
  endif()
  if(src MATCHES "^(base|engine|copy)/")
    file(STRINGS ${ROOT}/${src} curses_includes REGEX "^#include <n?curses")
    if(curses_includes)
      message(SEND_ERROR "${src} includes curses")
    endif()
  endif()
endforeach()
