# Builds the Python module with CMake (the exid_python target) and puts it, with its type
# stubs, where setuptools makes the wheel from.
import os
import pathlib
import re
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = pathlib.Path(__file__).resolve().parent
VERSION = re.search(r"^project\(exid VERSION ([0-9.]+)", (SOURCE / "CMakeLists.txt").read_text(),
                    re.MULTILINE).group(1)


class cmake_build(build_ext):
    def build_extension(self, extension):
        target = pathlib.Path(self.get_ext_fullpath(extension.name)).resolve()
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DBUILD_TESTING=OFF", f"-DPython3_EXECUTABLE={sys.executable}"],
                       check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "6")
        subprocess.run(["cmake", "--build", str(build), "--target", "exid_python", "-j", jobs],
                       check=True)
        built = build / "python"
        target.parent.mkdir(parents=True, exist_ok=True)
        self.copy_file(str(built / target.name), str(target))
        self.copy_file(str(SOURCE / "python" / "exid.pyi"), str(target.parent / "exid.pyi"))


setup(version=VERSION, ext_modules=[Extension("exid", sources=[])], cmdclass={"build_ext": cmake_build},
      py_modules=[], zip_safe=False)
