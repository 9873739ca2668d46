# The application laid out as a macOS bundle by `cmake --install`: "Contents/MacOS" with the
# executable, "Contents/Info.plist" and "Contents/Resources" with everything the wizard reads.
# On a Mac this is the bundle that gets signed; elsewhere the same tree under the prefix.
if(NOT TARGET orvek-setup)
  return()
endif()

set(ORVEK_BUNDLE_NAME "Орвек" CACHE STRING "File name of the application bundle, without .app")
set(ORVEK_BUNDLE_IDENTIFIER "ru.orvek.OpenCodeSetup" CACHE STRING "The bundle's CFBundleIdentifier")
# The bundle claims the macOS its code was built for; scripts/mac-bundle then holds every
# library in it to the same minimum.
if(APPLE AND CMAKE_OSX_DEPLOYMENT_TARGET)
  set(ORVEK_MACOS_MINIMUM "${CMAKE_OSX_DEPLOYMENT_TARGET}")
endif()
# Release values, also accepted at install time: cmake -DORVEK_PAYLOADS=FILE -P cmake_install.cmake
set(ORVEK_PAYLOADS "" CACHE FILEPATH "The release's payloads.json, made by orvek-payloads")
set(ORVEK_PROMO "" CACHE FILEPATH "The release's promo.json, when it ships one")

set(ORVEK_BUNDLE_EXECUTABLE orvek-setup)
get_filename_component(ORVEK_BUNDLE_ICON "${ORVEK_ICON}" NAME)
set(orvek_contents "${ORVEK_BUNDLE_NAME}.app/Contents")
configure_file(${CMAKE_CURRENT_LIST_DIR}/Info.plist.in ${CMAKE_BINARY_DIR}/bundle/Info.plist
  @ONLY)

# What the install scripts below need; values given on the install command line win.
install(CODE "
set(ORVEK_BUNDLE_RESOURCES \"${orvek_contents}/Resources\")
set(ORVEK_PAYLOADS_TOOL \"$<TARGET_FILE:orvek-payloads>\")
set(ORVEK_FONT_FILE \"${ORVEK_FONT_SOURCE}\")
if(NOT DEFINED ORVEK_PAYLOADS)
  set(ORVEK_PAYLOADS \"${ORVEK_PAYLOADS}\")
endif()
if(NOT DEFINED ORVEK_PROMO)
  set(ORVEK_PROMO \"${ORVEK_PROMO}\")
endif()")
# Refuses before anything is laid out: a bundle without its release values could install nothing.
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/CheckRelease.cmake)

install(TARGETS orvek-setup RUNTIME DESTINATION "${orvek_contents}/MacOS")
install(FILES ${CMAKE_BINARY_DIR}/bundle/Info.plist DESTINATION "${orvek_contents}")
# The art's vector source stays behind; its rasterised PNGs and the font come from the build.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/ DESTINATION "${orvek_contents}/Resources"
  PATTERN art EXCLUDE)
install(FILES ${ORVEK_ART_1X} ${ORVEK_ART_2X} ${ORVEK_ICON}
  DESTINATION "${orvek_contents}/Resources")
# Each face of the brand font under the name the application registers it by.
foreach(face IN LISTS ORVEK_FONT_FACES)
  string(REPLACE "=" ";" pair "${face}")
  list(GET pair 0 from)
  list(GET pair 1 name)
  install(FILES ${from} DESTINATION "${orvek_contents}/Resources" RENAME ${name})
endforeach()
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/InstallRelease.cmake)

# Qt's own texts in Russian, which the application looks for in its resources first: the Qt a
# bundle carries has no translations folder. Without the file Qt's texts stay English, which a
# Mac release may not ship; they come with Qt's qttranslations module.
find_package(Qt6 REQUIRED COMPONENTS Core)
set(ORVEK_QT_TRANSLATION "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_TRANSLATIONS}/qtbase_ru.qm")
if(EXISTS "${ORVEK_QT_TRANSLATION}")
  install(FILES "${ORVEK_QT_TRANSLATION}" DESTINATION "${orvek_contents}/Resources")
elseif(APPLE)
  message(FATAL_ERROR "Qt's Russian texts are missing (${ORVEK_QT_TRANSLATION}): install Qt "
    "with its qttranslations module")
else()
  message(STATUS "Qt's Russian texts not found (${ORVEK_QT_TRANSLATION}); the bundle goes without")
endif()

# On a Mac, last: Qt's deploy tool (macdeployqt) copies the Qt frameworks, their plugins and the
# other libraries the executable loads into "Contents/Frameworks" and "Contents/PlugIns",
# strips the executable and points it at the copies. It rewrites the executable, so it runs
# before signing. Qt's own deploy script wants a MACOSX_BUNDLE target; this bundle is laid out by
# the rules above, so the tool is called on the laid-out bundle directly. Only a Mac runs this.
if(APPLE)
  find_package(Qt6 REQUIRED COMPONENTS Core)
  install(CODE "include(\"${QT_DEPLOY_SUPPORT}\")
qt_deploy_runtime_dependencies(EXECUTABLE \"${orvek_contents}/MacOS/${ORVEK_BUNDLE_EXECUTABLE}\")")
endif()
