# Batched compilation: a target's sources are compiled a few at a time, each batch
# ("lot") one generated source that includes them, so that the headers and the
# templates they share are parsed, instantiated and compiled once per batch
# instead of once per file (about a third of the compiler's time).
#
# A batch holds files of one folder only. It names them relative to its own
# folder, so that a clone of the project in another folder, built in the same
# place beneath it, generates the same batches and finds them in the compiler
# cache. Generated sources are compiled alone. The members of a batch share their
# file-local names and what each includes: tests/lots/verifier_lots.py (the test
# lots.verification) fails when two of them define the same file-local name or
# when one does not compile on its own includes.
#
# velto_lots(TARGET), called in the folder that creates TARGET.

set(VELTO_TAILLE_LOT 8 CACHE STRING "Sources per compiled batch (1: each source compiled alone)")

function(velto_lots cible)
  if(VELTO_TAILLE_LOT LESS_EQUAL 1)
    return()
  endif()
  get_target_property(sources ${cible} SOURCES)
  set(dossiers "")
  foreach(source ${sources})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE absolu)
    get_source_file_property(genere ${source} GENERATED)
    string(FIND "${absolu}" "${CMAKE_SOURCE_DIR}/" position)
    string(FIND "${absolu}" "${CMAKE_BINARY_DIR}/" dans_construction)
    if(NOT absolu MATCHES "\\.cpp$" OR genere OR NOT position EQUAL 0
       OR dans_construction EQUAL 0)
      continue()
    endif()
    cmake_path(GET absolu PARENT_PATH dossier)
    file(RELATIVE_PATH dossier ${CMAKE_SOURCE_DIR} ${dossier})
    string(MAKE_C_IDENTIFIER "${dossier}" cle)
    list(APPEND dossiers ${dossier})
    list(APPEND fichiers_${cle} ${absolu})
  endforeach()
  list(REMOVE_DUPLICATES dossiers)
  set(sortie ${CMAKE_CURRENT_BINARY_DIR}/lots/${cible})
  set(lots "")
  foreach(dossier ${dossiers})
    string(MAKE_C_IDENTIFIER "${dossier}" cle)
    set(fichiers ${fichiers_${cle}})
    list(SORT fichiers)
    list(LENGTH fichiers n)
    if(n LESS 2)
      continue()
    endif()
    # As many batches as the size asks for, their sizes as even as can be.
    math(EXPR nombre "(${n} + ${VELTO_TAILLE_LOT} - 1) / ${VELTO_TAILLE_LOT}")
    foreach(i RANGE 1 ${nombre})
      math(EXPR debut "((${i} - 1) * ${n}) / ${nombre}")
      math(EXPR fin "(${i} * ${n}) / ${nombre}")
      math(EXPR taille "${fin} - ${debut}")
      list(SUBLIST fichiers ${debut} ${taille} membres)
      set(contenu "// Generated at configuration: one compiled batch of ${dossier}/.\n")
      foreach(membre ${membres})
        file(RELATIVE_PATH relatif ${sortie} ${membre})
        string(APPEND contenu "#include \"${relatif}\"\n")
      endforeach()
      set(lot ${sortie}/${cle}_${i}.cpp)
      file(CONFIGURE OUTPUT ${lot} CONTENT "${contenu}" @ONLY)
      list(APPEND lots ${lot})
      set_source_files_properties(${membres} PROPERTIES HEADER_FILE_ONLY ON)
    endforeach()
  endforeach()
  # Batches of an earlier configuration that no longer exist.
  file(GLOB anciens ${sortie}/*.cpp)
  foreach(ancien ${anciens})
    if(NOT ancien IN_LIST lots)
      file(REMOVE ${ancien})
    endif()
  endforeach()
  target_sources(${cible} PRIVATE ${lots})
endfunction()
