#!/usr/bin/env bash
# Names the Debian packages that the Python module (python/) and its tests need and
# that are missing for the interpreter PYTHON (default Debian's own /usr/bin/python3),
# one a line; prints nothing when all are there.
#   tools/python_missing.sh [all]   with all, also the optional ones that some functions
#                                   and tests use (formulas, the statsmodels comparison,
#                                   plots, pip install into a virtual environment)
set -uo pipefail
python=${PYTHON:-/usr/bin/python3}
[ -x "$python" ] || { echo python3; exit 0; }
"$python" -c 'import sysconfig, os, sys; sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' \
  || echo python3-dev
[ -f /usr/include/pybind11/pybind11.h ] || echo pybind11-dev
modules="numpy:python3-numpy pandas:python3-pandas pytest:python3-pytest"
[ "${1:-}" = all ] && modules="$modules patsy:python3-patsy statsmodels:python3-statsmodels matplotlib:python3-matplotlib
  setuptools:python3-setuptools"
for m in $modules; do
  "$python" -c "import ${m%%:*}" > /dev/null 2>&1 || echo "${m#*:}"
done
# Debian's venv module makes an environment only with the pip it bundles.
if [ "${1:-}" = all ] && ! compgen -G "/usr/share/python-wheels/pip-*.whl" > /dev/null; then echo python3-venv; fi
exit 0
