"""The tests' shared Python helpers, imported from the source tree.

CTest puts tests/ on PYTHONPATH for every test (tests/CMakeLists.txt); the
scripts run outside CTest add it at their start."""
