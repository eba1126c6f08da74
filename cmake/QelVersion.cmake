# Gives a binary its version block: the section .qelver holding a VS_VERSIONINFO resource with the
# project's version, the same block a Windows program carries in its resources.
function(qel_add_version_section target)
endfunction()
