// The Python module exid: the library's verdicts as dicts with the keys of the --json records.
#include <pybind11/pybind11.h>

#include <Python.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exid/exid.h"

namespace py = pybind11;

namespace {

// Verdicts a scan runs ahead of the Python code that takes them.
constexpr std::size_t SCAN_QUEUE_MOST = 256;

// A host text (a path, an archive name) as Python gives file names: undecodable bytes kept
// as lone surrogates, so that os.fsencode gives the bytes back.
py::str host_text(const std::string& bytes) {
  PyObject* text = PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

// The path argument as the host's bytes: str through the file system encoding, bytes as they
// are, or anything os.fspath takes.
std::string host_path(const py::handle& path) {
  PyObject* encoded = nullptr;
  if (!PyUnicode_FSConverter(path.ptr(), &encoded)) throw py::error_already_set();
  py::bytes bytes = py::reinterpret_steal<py::bytes>(encoded);
  return bytes;
}

// Raises the OSError subclass of `error_number` (FileNotFoundError, IsADirectoryError, ...).
[[noreturn]] void raise_os_error(int error_number, const std::string& text, const py::object& path) {
  py::object error = py::reinterpret_borrow<py::object>(PyExc_OSError)(error_number, text, path);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

// The record of a classified file, with its host path's bytes under "path_bytes".
py::dict record_of(const exid::verdict& v) {
  py::dict record;
  record["path"] = host_text(v.path_bytes);
  if (v.path_hex) record["path_hex"] = *v.path_hex;
  if (!v.archives.empty() || v.member) {
    py::list archives;
    for (const std::string& archive : v.archives) archives.append(host_text(archive));
    record["archive"] = archives;
    record["member"] = host_text(v.member.value_or(""));
  }
  record["kind"] = v.kind;
  record["category"] = v.category_identifier;
  record["code"] = v.code;
  if (v.version) record["version"] = *v.version;
  record["size"] = v.size;
  if (v.header_size) record["header_size"] = *v.header_size;
  if (v.size_difference) record["size_difference"] = *v.size_difference;
  if (v.new_header) record["new_header"] = *v.new_header;
  if (v.pe_machine) record["pe_machine"] = *v.pe_machine;
  if (v.pe_bits) record["pe_bits"] = *v.pe_bits;
  if (v.pe_subsystem) record["pe_subsystem"] = *v.pe_subsystem;
  if (v.pe_subsystem_number) record["pe_subsystem"] = *v.pe_subsystem_number;
  record["sfx_checked"] = v.sfx_checked;
  record["description"] = v.description;
  record["path_bytes"] = py::bytes(v.path_bytes);
  return record;
}

py::object examine(const py::object& path_or_bytes, bool sfx, const py::object& name) {
  exid::options run;
  run.check_sfx = sfx;
  exid::verdict v;
  if (PyObject_CheckBuffer(path_or_bytes.ptr())) {
    const py::buffer data = py::reinterpret_borrow<py::buffer>(path_or_bytes);
    const py::buffer_info info = data.request();
    if (info.ndim != 1 || info.itemsize != 1) throw py::type_error("examine: bytes of one dimension");
    const std::string file_name = name.is_none() ? std::string() : host_path(name);
    py::gil_scoped_release released;
    v = exid::examine_bytes({static_cast<const std::uint8_t*>(info.ptr), static_cast<std::size_t>(info.size)},
                            run, file_name);
  } else {
    const std::string path = host_path(path_or_bytes);
    py::gil_scoped_release released;
    v = exid::examine_file(path, run);
  }
  switch (v.result) {
    case exid::outcome::classified: return record_of(v);
    case exid::outcome::not_program: return py::none();
    case exid::outcome::failed: raise_os_error(v.error_number, v.error_text, path_or_bytes);
  }
  return py::none();
}

// A scan running on a thread of its own, its verdicts taken one by one; the thread never
// touches Python, so it runs while the caller holds the interpreter or not.
struct scan_stream {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<exid::verdict> ready;
  bool finished = false;
  bool abandoned = false;
  exid::scan_end end;
  std::thread worker;
  py::object targets;

  scan_stream(std::vector<std::string> paths, exid::options run, py::object given) : targets(std::move(given)) {
    worker = std::thread([this, paths = std::move(paths), run = std::move(run)] {
      const exid::scan_end result = exid::scan(paths, run, [this](const exid::verdict& v) {
        // Failures are passed over, as the program's records pass them over.
        if (v.result != exid::outcome::classified) return true;
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [this] { return abandoned || ready.size() < SCAN_QUEUE_MOST; });
        if (abandoned) return false;
        ready.push_back(v);
        changed.notify_all();
        return true;
      });
      std::lock_guard<std::mutex> held(lock);
      end = result;
      finished = true;
      changed.notify_all();
    });
  }

  py::dict next() {
    exid::verdict v;
    {
      py::gil_scoped_release released;
      std::unique_lock<std::mutex> held(lock);
      changed.wait(held, [this] { return finished || !ready.empty(); });
      if (ready.empty()) {
        held.unlock();
        stop();
      } else {
        v = std::move(ready.front());
        ready.pop_front();
        changed.notify_all();
      }
    }
    if (v.result == exid::outcome::classified) return record_of(v);
    if (const int error_number = end.error_number; error_number != 0) {
      end.error_number = 0;  // raised once; the iterator is exhausted after it
      raise_os_error(error_number, end.error_text, targets);
    }
    throw py::stop_iteration();
  }

  // Ends the scan where it is and waits for its thread; without the interpreter held.
  void stop() {
    {
      std::lock_guard<std::mutex> held(lock);
      abandoned = true;
      changed.notify_all();
    }
    if (worker.joinable()) worker.join();
    std::lock_guard<std::mutex> held(lock);
    ready.clear();
  }

  void close() {
    py::gil_scoped_release released;
    stop();
  }

  ~scan_stream() {
    py::gil_scoped_release released;
    stop();
  }
};

std::unique_ptr<scan_stream> scan(const py::object& target, bool recurse, bool archives, bool sfx,
                                  unsigned jobs, bool all_names) {
  std::vector<std::string> paths;
  if (py::isinstance<py::list>(target) || py::isinstance<py::tuple>(target)) {
    for (const py::handle& one : target) paths.push_back(host_path(one));
  } else {
    paths.push_back(host_path(target));
  }
  exid::options run;
  run.recurse = recurse;
  run.archives = archives;
  run.check_sfx = sfx;
  run.jobs = jobs;
  run.all_names = all_names;
  return std::make_unique<scan_stream>(std::move(paths), std::move(run), target);
}

py::list categories() {
  py::list all;
  for (const exid::category& c : exid::categories()) {
    py::dict one;
    one["id"] = c.id;
    one["identifier"] = c.identifier;
    one["english"] = c.english;
    one["dutch"] = c.dutch;
    one["group"] = c.group;
    all.append(one);
  }
  return all;
}

}  // namespace

PYBIND11_MODULE(exid, module) {
  module.doc() = "Classifies DOS EXE and COM files; verdicts as dicts with the keys of exid --json.";
  module.def("examine", &examine, py::arg("path_or_bytes"), py::arg("sfx") = false,
             py::arg("name") = py::none(),
             "The record of a file (a path) or of its content (bytes), or None for a file of "
             "another name than EXE or COM. Raises OSError for a file that cannot be read.");
  py::class_<scan_stream>(module, "Scan")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &scan_stream::next)
      .def("close", &scan_stream::close, "Ends the scan and its threads.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](scan_stream& self, py::args) { self.close(); });
  module.def("scan", &scan, py::arg("target"), py::arg("recurse") = false,
             py::arg("archives") = false, py::arg("sfx") = false, py::arg("jobs") = 0,
             py::arg("all_names") = false,
             "The records of the files a scan of target (a path or pattern, or a list of them) "
             "finds, in the program's order. Raises OSError(EINVAL) for a target whose "
             "extension matches no program.");
  module.def("categories", &categories, "Every category: id, identifier, English and Dutch text, group.");
}
