# The page table, shared by the shell and the pet service so that both serve the page
# folder the same way: the build-time generator, the lookup and expansion library, and
# zub_page_table() that compiles one page folder into a library.
# Needs PkgConfig::BROTLI (libbrotlienc, libbrotlidec).

set(ZUB_PAGE_SOURCES "${CMAKE_CURRENT_LIST_DIR}/src")

# The generator runs at build time on the build machine.
add_executable(zub_embed_page "${CMAKE_CURRENT_LIST_DIR}/tools/embed_page.cpp" "${ZUB_PAGE_SOURCES}/content_type.cpp")
target_include_directories(zub_embed_page PRIVATE "${ZUB_PAGE_SOURCES}")
target_link_libraries(zub_embed_page PRIVATE PkgConfig::BROTLI)

# Lookup, Brotli expansion and content types of a page table.
add_library(zub_page_serving STATIC "${ZUB_PAGE_SOURCES}/content_type.cpp" "${ZUB_PAGE_SOURCES}/page_server.cpp")
target_include_directories(zub_page_serving PUBLIC "${ZUB_PAGE_SOURCES}")
target_link_libraries(zub_page_serving PUBLIC PkgConfig::BROTLI)

# zub_page_table(<target> <page folder>): a library holding that folder's files, compressed.
function(zub_page_table target page_dir)
  get_filename_component(page_dir "${page_dir}" ABSOLUTE)
  file(GLOB_RECURSE page_files CONFIGURE_DEPENDS "${page_dir}/*")
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  add_custom_command(
    OUTPUT "${generated}"
    COMMAND zub_embed_page "${page_dir}" "${generated}"
    DEPENDS zub_embed_page ${page_files}
    COMMENT "Embedding the page folder ${page_dir}"
    VERBATIM)
  add_library(${target} STATIC "${generated}")
  target_include_directories(${target} PRIVATE "${ZUB_PAGE_SOURCES}")
endfunction()
