# VX_SANITIZE=address turns on AddressSanitizer with UndefinedBehaviorSanitizer,
# VX_SANITIZE=thread turns on ThreadSanitizer. Applies to every target.
if(VX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT VX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VX_SANITIZE must be empty, 'address' or 'thread', not '${VX_SANITIZE}'")
endif()
