# Labels of the unit tests, read by ctest after the tests GoogleTest discovered: every
# one is `unit`; `huge` marks those that make and read 2^31 rows or more, which take
# minutes in a ThreadSanitizer build (`make test-thread` leaves them out).
set(huge_tests
  StreamedFullAndUniform.FitARowSourceOfMoreRowsThanThirtyTwoBitsCount
)
foreach(name ${huge_tests})
  set_tests_properties(${name} PROPERTIES LABELS "unit;huge")
endforeach()
