# SPDX-License-Identifier: Apache-2.0
# From a source tree the package's plugin is not installed: name it here.
pytest_plugins = ["revavadudo.pytest_plugin"]
