# The Chinese catalogue: lrelease compiles DeployTool_zh-CN.ts when the build
# runs (the .qm is never committed) and rcc embeds the result in
# zorv_resources as :/translations/translations/DeployTool_zh-CN.qm.
#
# Included from resources/CMakeLists.txt rather than added as a directory:
# the generated files must be built by a target of the same directory.

find_package(Qt5LinguistTools 5.15 REQUIRED)

set(ZORV_CATALOGUE_TS ${CMAKE_CURRENT_LIST_DIR}/DeployTool_zh-CN.ts)
set(ZORV_CATALOGUE_DIR ${CMAKE_CURRENT_BINARY_DIR}/translations)
set_source_files_properties(${ZORV_CATALOGUE_TS} PROPERTIES OUTPUT_LOCATION ${ZORV_CATALOGUE_DIR})
qt5_add_translation(ZORV_CATALOGUE_QM ${ZORV_CATALOGUE_TS})

set(ZORV_CATALOGUE_QRC ${ZORV_CATALOGUE_DIR}/zorv_translations.qrc)
file(GENERATE OUTPUT ${ZORV_CATALOGUE_QRC} CONTENT
    "<RCC>\n  <qresource prefix=\"/translations\">\n    <file alias=\"translations/DeployTool_zh-CN.qm\">${ZORV_CATALOGUE_QM}</file>\n  </qresource>\n</RCC>\n")

# An explicit rcc step, so that the resource is rebuilt whenever lrelease
# writes a new .qm (AUTORCC does not see files that the build generates).
set(ZORV_CATALOGUE_CPP ${ZORV_CATALOGUE_DIR}/qrc_zorv_translations.cpp)
add_custom_command(OUTPUT ${ZORV_CATALOGUE_CPP}
    COMMAND Qt5::rcc --name zorv_translations --output ${ZORV_CATALOGUE_CPP} ${ZORV_CATALOGUE_QRC}
    DEPENDS ${ZORV_CATALOGUE_QRC} ${ZORV_CATALOGUE_QM}
    VERBATIM)
set_source_files_properties(${ZORV_CATALOGUE_CPP} PROPERTIES GENERATED TRUE SKIP_AUTOGEN TRUE)
target_sources(zorv_resources PRIVATE ${ZORV_CATALOGUE_CPP})
