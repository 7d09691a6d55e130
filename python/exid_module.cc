// The Python module exid: the library's verdicts as dicts with the keys of the --json records.
#include <pybind11/pybind11.h>

#include <Python.h>

#include <condition_variable>
#include <algorithm>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "exid/exid.h"

namespace py = pybind11;

namespace {

// The scan hands its verdicts over this many at a time, and at its end: a lock and a wake-up
// a verdict would cost the scan more than the verdict itself.
constexpr std::size_t SCAN_BATCH = 64;
// Batches a scan runs ahead of the Python code that takes them.
constexpr std::size_t SCAN_QUEUE_BATCHES = 16;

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

// The keys of a record, made once: a scan makes many records.
struct record_keys {
  py::str path, path_hex, archive, member, kind, category, code, version, size, header_size,
      size_difference, new_header, pe_machine, pe_bits, pe_subsystem, sfx_checked, description,
      path_bytes;
};
const record_keys& keys() {
  const auto key = [](const char* name) {
    return py::reinterpret_steal<py::str>(PyUnicode_InternFromString(name));
  };
  // Never freed: the interpreter may be ending when the module's statics would go.
  static const record_keys* made = new record_keys{
      key("path"),        key("path_hex"),        key("archive"),     key("member"),
      key("kind"),        key("category"),        key("code"),        key("version"),
      key("size"),        key("header_size"),     key("size_difference"), key("new_header"),
      key("pe_machine"),  key("pe_bits"),         key("pe_subsystem"), key("sfx_checked"),
      key("description"), key("path_bytes")};
  return *made;
}

// The Python texts of one field's values, which recur from record to record, each made once:
// a field has few values, so they are compared in turn, the one found last first.
struct recurring_texts {
  std::vector<std::pair<std::string, PyObject*>> made;
};

// The Python text of `text`, a value of the field whose texts `known` holds; under the
// interpreter's lock.
PyObject* recurring_text(recurring_texts& known, const std::string& text) {
  for (std::size_t i = 0; i < known.made.size(); ++i) {
    if (known.made[i].first == text) {
      if (i != 0) std::swap(known.made[i], known.made[0]);
      return Py_NewRef(known.made[0].second);
    }
  }
  PyObject* object = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (object == nullptr) throw py::error_already_set();
  if (known.made.size() < 128) known.made.emplace_back(text, Py_NewRef(object));
  return object;
}

// The recurring texts of each field that has them. Never freed: the interpreter may be ending
// when the module's statics would go.
struct record_texts {
  recurring_texts kind, category, version, new_header, pe_machine, pe_subsystem, description;
};
record_texts& texts() {
  static auto* made = new record_texts();
  return *made;
}

// Puts `value` (a new reference) under `key`.
void put(const py::dict& record, const py::str& key, PyObject* value) {
  if (value == nullptr) throw py::error_already_set();
  const int failed = PyDict_SetItem(record.ptr(), key.ptr(), value);
  Py_DECREF(value);
  if (failed != 0) throw py::error_already_set();
}

PyObject* new_text(const std::string& bytes) { return host_text(bytes).release().ptr(); }

// The record of a classified file, with its host path's bytes under "path_bytes".
py::dict record_of(const exid::verdict& v) {
  const record_keys& k = keys();
  record_texts& t = texts();
#if PY_VERSION_HEX < 0x030D0000
  // Sized for every key at once, so that it never grows.
  PyObject* made = _PyDict_NewPresized(18);
#else
  PyObject* made = PyDict_New();
#endif
  if (made == nullptr) throw py::error_already_set();
  py::dict record = py::reinterpret_steal<py::dict>(made);
  put(record, k.path, new_text(v.path_bytes));
  if (v.path_hex) put(record, k.path_hex, PyUnicode_FromStringAndSize(v.path_hex->data(), static_cast<Py_ssize_t>(v.path_hex->size())));
  if (!v.archives.empty() || v.member) {
    py::list archives;
    for (const std::string& archive : v.archives) archives.append(host_text(archive));
    put(record, k.archive, archives.release().ptr());
    put(record, k.member, new_text(v.member.value_or("")));
  }
  put(record, k.kind, recurring_text(t.kind, v.kind));
  put(record, k.category, recurring_text(t.category, v.category_identifier));
  put(record, k.code, PyLong_FromLong(v.code));
  if (v.version) put(record, k.version, recurring_text(t.version, *v.version));
  put(record, k.size, PyLong_FromUnsignedLongLong(v.size));
  if (v.header_size) put(record, k.header_size, PyLong_FromUnsignedLongLong(*v.header_size));
  if (v.size_difference) put(record, k.size_difference, PyLong_FromLongLong(*v.size_difference));
  if (v.new_header) put(record, k.new_header, recurring_text(t.new_header, *v.new_header));
  if (v.pe_machine) put(record, k.pe_machine, recurring_text(t.pe_machine, *v.pe_machine));
  if (v.pe_bits) put(record, k.pe_bits, PyLong_FromLong(*v.pe_bits));
  if (v.pe_subsystem) put(record, k.pe_subsystem, recurring_text(t.pe_subsystem, *v.pe_subsystem));
  if (v.pe_subsystem_number) put(record, k.pe_subsystem, PyLong_FromLong(*v.pe_subsystem_number));
  put(record, k.sfx_checked, PyBool_FromLong(v.sfx_checked));
  put(record, k.description, recurring_text(t.description, v.description));
  put(record, k.path_bytes,
      PyBytes_FromStringAndSize(v.path_bytes.data(), static_cast<Py_ssize_t>(v.path_bytes.size())));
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

// A scan running on a thread of its own, its verdicts handed over in batches; the thread never
// touches Python, so it runs while the caller holds the interpreter or not. A batch is a vector
// of verdicts that goes back to the scan once the interpreter has made their records, and the
// scan copies each verdict into one of its slots: their strings are allocated once, not for
// every file, and no verdict is moved on the scan's thread.
struct scan_stream {
  using batch = std::vector<exid::verdict>;
  std::mutex lock;
  std::condition_variable has_room, has_verdicts;
  std::deque<batch> ready;  // made by the scan, not yet taken, in the scan's order
  std::vector<batch> spare;  // handed out and done with, for the scan to fill again
  bool finished = false;
  bool abandoned = false;
  exid::scan_end end;
  std::thread worker;
  std::mutex joining;
  py::object targets;
  // The interpreter's: the batch being handed out from `next_taken`, and those taken after it;
  // the records being made now (making one may run other Python code, which may take records
  // too), and the batches done with while one was, kept until none is.
  batch taken;
  std::size_t next_taken = 0;
  std::deque<batch> pending;  // taken from the scan while `taken` was being handed out
  unsigned making = 0;
  std::vector<batch> kept;

  scan_stream(std::vector<std::string> paths, exid::options run, py::object given) : targets(std::move(given)) {
    worker = std::thread([this, paths = std::move(paths), run = std::move(run)] {
      // The scan thread's own: the batch being filled and how much of it is.
      batch made(SCAN_BATCH);
      std::size_t filled = 0;
      const auto hand_over = [&] {
        made.resize(filled);
        std::unique_lock<std::mutex> held(lock);
        has_room.wait(held, [this] { return abandoned || ready.size() < SCAN_QUEUE_BATCHES; });
        if (abandoned) return false;
        ready.push_back(std::move(made));
        made = batch();
        if (!spare.empty()) {
          made.swap(spare.back());
          spare.pop_back();
        }
        held.unlock();
        has_verdicts.notify_all();
        made.resize(SCAN_BATCH);
        filled = 0;
        return true;
      };
      const exid::scan_end result = exid::scan(paths, run, [&](exid::verdict&& v) {
        // Failures are passed over, as the program's records pass them over.
        if (v.result != exid::outcome::classified) return true;
        made[filled++] = v;
        return filled < SCAN_BATCH || hand_over();
      });
      if (filled != 0) hand_over();
      std::lock_guard<std::mutex> held(lock);
      end = result;
      finished = true;
      has_verdicts.notify_all();  // every thread waiting on this scan
    });
  }

  // Gives `done` back to the scan and takes the next batch into it, waiting for one; empty at
  // the end. Without the interpreter held.
  void take_batch(batch& done) {
    std::unique_lock<std::mutex> held(lock);
    if (done.capacity() != 0) spare.push_back(std::move(done));
    done = batch();
    has_verdicts.wait(held, [this] { return finished || !ready.empty(); });
    if (!ready.empty()) {
      done = std::move(ready.front());
      ready.pop_front();
      has_room.notify_one();
      return;
    }
    held.unlock();
    stop();
  }

  // The next record as a new reference, or null at the end with no exception set; throws
  // for the error a scan ended with.
  PyObject* next() {
    while (next_taken == taken.size()) {
      // `taken` is done with: it goes back to the scan with the next batch taken, or is kept
      // while a record of it is being made.
      batch done;
      done.swap(taken);
      next_taken = 0;
      if (making != 0) {
        kept.push_back(std::move(done));
        done = batch();
      } else {
        kept.clear();
      }
      if (!pending.empty()) {
        taken = std::move(pending.front());
        pending.pop_front();
        continue;
      }
      {
        py::gil_scoped_release released;
        take_batch(done);
      }
      if (done.empty()) {
        if (pending.empty() && next_taken == taken.size()) break;
        continue;
      }
      // Another Python thread may have taken a batch meanwhile: this one comes after it.
      pending.push_back(std::move(done));
    }
    if (next_taken == taken.size()) {
      if (const int error_number = end.error_number; error_number != 0) {
        end.error_number = 0;  // raised once; the iterator is exhausted after it
        raise_os_error(error_number, end.error_text, targets);
      }
      return nullptr;
    }
    const exid::verdict& v = taken[next_taken++];
    ++making;
    PyObject* record = nullptr;
    try {
      record = record_of(v).release().ptr();
    } catch (...) {
      --making;
      throw;
    }
    --making;
    return record;
  }

  // Ends the scan where it is and waits for its thread; without the interpreter held.
  void stop() {
    {
      std::lock_guard<std::mutex> held(lock);
      abandoned = true;
      has_room.notify_one();
    }
    {
      std::lock_guard<std::mutex> one_at_a_time(joining);
      if (worker.joinable()) worker.join();
    }
    std::lock_guard<std::mutex> held(lock);
    ready.clear();
    spare.clear();
  }

  void close() {
    {
      py::gil_scoped_release released;
      stop();
    }
    pending.clear();
    if (making == 0) {
      taken.clear();
      kept.clear();
    }
    next_taken = taken.size();
  }

  ~scan_stream() {
    py::gil_scoped_release released;
    stop();
  }
};

// The iterator slot of Scan, called by the interpreter for each record without pybind11's
// dispatch of a method call; the end is a null without StopIteration made.
PyObject* next_record(PyObject* self) {
  try {
    return py::handle(self).cast<scan_stream&>().next();
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  }
  return nullptr;
}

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
  // Its __next__ is made by the interpreter from the slot.
  py::class_<scan_stream>(module, "Scan", py::custom_type_setup([](PyHeapTypeObject* type) {
                            type->ht_type.tp_iternext = next_record;
                          }))
      .def("__iter__", [](py::object self) { return self; })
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
