CMakeFiles/study.dir/src/numerics/cpu.cpp.o: \
 /work/main/src/numerics/cpu.cpp /usr/include/stdc-predef.h \
 /work/main/src/numerics/cpu.h
