file(REMOVE_RECURSE
  "libstudy.a"
)
