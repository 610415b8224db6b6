# SPDX-License-Identifier: Apache-2.0
# From a source tree the package's plugin is not installed: name it here.
# pytester runs the plugin's own tests in pytest processes of their own.
pytest_plugins = ["revavadudo.pytest_plugin", "pytester"]
