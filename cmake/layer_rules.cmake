# The layer rules that CMake can check: the targets named must not link Qt Widgets or Qt Gui,
# directly or through any library they link. A configuration that breaks the rule stops with an
# error naming the target and the chain that leads to the forbidden library.

# Collects in ${out} the "a -> b" chains from target to every library it links.
function(_qv_link_closure target chain out)
  set(found ${${out}})
  set(libs)
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(direct)
      list(APPEND libs ${direct})
    endif()
  endif()
  get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
  if(iface)
    list(APPEND libs ${iface})
  endif()
  foreach(lib IN LISTS libs)
    # $<LINK_ONLY:x> links x all the same; other generator expressions name no target here.
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.+)>$" "\\1" lib "${lib}")
    if(lib MATCHES "^\\$<" OR lib MATCHES "^::@")
      continue()
    endif()
    set(next "${chain} -> ${lib}")
    list(FIND found "${lib}" seen)
    if(NOT seen EQUAL -1)
      continue()
    endif()
    list(APPEND found "${lib}")
    set_property(GLOBAL APPEND PROPERTY _QV_CHAINS "${next}")
    if(TARGET ${lib})
      get_target_property(aliased ${lib} ALIASED_TARGET)
      if(aliased)
        set(lib ${aliased})
      endif()
      _qv_link_closure(${lib} "${next}" found)
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# _qv_refuse_links(pattern what target ...): stops the configuration when a chain of a target's
# link closure matches pattern, naming the chain after what.
function(_qv_refuse_links pattern what)
  foreach(target IN LISTS ARGN)
    set_property(GLOBAL PROPERTY _QV_CHAINS "")
    set(found)
    _qv_link_closure(${target} "${target}" found)
    get_property(chains GLOBAL PROPERTY _QV_CHAINS)
    foreach(chain IN LISTS chains)
      if(chain MATCHES "${pattern}")
        message(FATAL_ERROR "${target} ${what}: ${chain}")
      endif()
    endforeach()
  endforeach()
endfunction()

# qv_require_no_widgets(target ...)
function(qv_require_no_widgets)
  _qv_refuse_links("(Qt6?::(Widgets|Gui)|Qt6?(Widgets|Gui)(_|$))"
    "must not link Qt Widgets or Qt Gui, yet it does" ${ARGN})
endfunction()

# qv_require_core_only(target ...): as qv_require_no_widgets, and Qt D-Bus is refused too.
function(qv_require_core_only)
  _qv_refuse_links("(Qt6?::(Widgets|Gui|DBus)|Qt6?(Widgets|Gui|DBus)(_|$))"
    "must link Qt Core alone, yet it links more" ${ARGN})
endfunction()
