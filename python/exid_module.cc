// The Python module exid: the library's verdicts as dicts with the keys of the --json records.
#include <pybind11/pybind11.h>

#include <Python.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "exid/exid.h"

namespace py = pybind11;

namespace {

// Verdicts a scan runs ahead of the Python code that takes them.
constexpr std::size_t SCAN_QUEUE_MOST = 1024;
// The taker is woken when this many are ready, or takes what there is after SCAN_WAIT_MOST:
// one wake-up a verdict would cost the scan more than the verdict itself.
constexpr std::size_t SCAN_BATCH = 64;
constexpr std::chrono::milliseconds SCAN_WAIT_MOST{10};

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

// The Python text of a value that recurs from record to record (a kind, a category, a
// description), made once; under the interpreter's lock.
PyObject* recurring_text(const std::string& text) {
  // Never freed: the interpreter may be ending when the module's statics would go.
  static auto* made = new std::unordered_map<std::string, PyObject*>();
  auto found = made->find(text);
  if (found != made->end()) return Py_NewRef(found->second);
  PyObject* object = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (object == nullptr) throw py::error_already_set();
  if (made->size() < 4096) made->emplace(text, Py_NewRef(object));
  return object;
}

// A recurring text and the Python text made of it last.
struct kept_text {
  std::string text;
  PyObject* object = nullptr;
};

// The Python text of `text`, made again only when it differs from the one `kept` was made of
// (a file's category and description are mostly those of the file before); under the lock.
PyObject* kept_or_made(kept_text& kept, const std::string& text) {
  if (kept.object == nullptr || kept.text != text) {
    PyObject* made = recurring_text(text);
    Py_XDECREF(kept.object);
    kept.object = made;
    kept.text = text;
  }
  return Py_NewRef(kept.object);
}

// By category id, its identifier's and its last description's texts; under the lock. Never
// freed: the interpreter may be ending when the module's statics would go.
kept_text& kept_of(std::vector<kept_text>& by_category, int id) {
  const std::size_t at = id >= 0 ? static_cast<std::size_t>(id) : 0;
  if (at >= by_category.size()) by_category.resize(at + 1);
  return by_category[at];
}

// Puts `value` (a new reference) under `key`.
void put(PyObject* record, const py::str& key, PyObject* value) {
  if (value == nullptr) throw py::error_already_set();
  const int failed = PyDict_SetItem(record, key.ptr(), value);
  Py_DECREF(value);
  if (failed != 0) throw py::error_already_set();
}

PyObject* new_text(const std::string& bytes) { return host_text(bytes).release().ptr(); }

// The record of a classified file, with its host path's bytes under "path_bytes".
py::dict record_of(const exid::verdict& v) {
  static auto* identifiers = new std::vector<kept_text>();
  static auto* descriptions = new std::vector<kept_text>();
  const record_keys& k = keys();
  // Room for every key a record may have, so that the dict never grows while it is filled.
  py::dict made = py::reinterpret_steal<py::dict>(_PyDict_NewPresized(18));
  if (!made) throw py::error_already_set();
  PyObject* record = made.ptr();
  put(record, k.path, new_text(v.path_bytes));
  if (v.path_hex) put(record, k.path_hex, PyUnicode_FromStringAndSize(v.path_hex->data(), static_cast<Py_ssize_t>(v.path_hex->size())));
  if (!v.archives.empty() || v.member) {
    py::list archives;
    for (const std::string& archive : v.archives) archives.append(host_text(archive));
    put(record, k.archive, archives.release().ptr());
    put(record, k.member, new_text(v.member.value_or("")));
  }
  put(record, k.kind, recurring_text(v.kind));
  put(record, k.category, kept_or_made(kept_of(*identifiers, v.category), v.category_identifier));
  put(record, k.code, PyLong_FromLong(v.code));
  if (v.version) put(record, k.version, recurring_text(*v.version));
  put(record, k.size, PyLong_FromUnsignedLongLong(v.size));
  if (v.header_size) put(record, k.header_size, PyLong_FromUnsignedLongLong(*v.header_size));
  if (v.size_difference) put(record, k.size_difference, PyLong_FromLongLong(*v.size_difference));
  if (v.new_header) put(record, k.new_header, recurring_text(*v.new_header));
  if (v.pe_machine) put(record, k.pe_machine, recurring_text(*v.pe_machine));
  if (v.pe_bits) put(record, k.pe_bits, PyLong_FromLong(*v.pe_bits));
  if (v.pe_subsystem) put(record, k.pe_subsystem, recurring_text(*v.pe_subsystem));
  if (v.pe_subsystem_number) put(record, k.pe_subsystem, PyLong_FromLong(*v.pe_subsystem_number));
  put(record, k.sfx_checked, PyBool_FromLong(v.sfx_checked));
  put(record, k.description, kept_or_made(kept_of(*descriptions, v.category), v.description));
  put(record, k.path_bytes,
      PyBytes_FromStringAndSize(v.path_bytes.data(), static_cast<Py_ssize_t>(v.path_bytes.size())));
  return made;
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

// A scan running on a thread of its own, its verdicts taken in batches; the thread never
// touches Python, so it runs while the caller holds the interpreter or not. The verdicts pass
// through a ring of slots: the scan swaps each into a free slot, so that it gets back the
// storage of one already made into a record and fills it again, and nothing is allocated on
// one thread and freed on the other.
struct scan_stream {
  std::mutex lock;
  std::condition_variable has_room, has_verdicts;
  std::vector<exid::verdict> slots = std::vector<exid::verdict>(SCAN_QUEUE_MOST);
  // Counts of verdicts since the start, slot `n % SCAN_QUEUE_MOST` holding the n-th: made by
  // the scan, and given back by the takers (their slots free), both under `lock`.
  std::size_t made = 0;
  std::size_t given_back = 0;
  // The takers' own, under the interpreter's lock: the next verdict to make a record of, and
  // the end of those taken from the scan. given_back <= next <= taken <= made.
  std::size_t next_verdict = 0;
  std::size_t taken = 0;
  bool finished = false;
  bool abandoned = false;
  exid::scan_end end;
  std::thread worker;
  std::mutex joining;
  py::object targets;

  scan_stream(std::vector<std::string> paths, exid::options run, py::object given) : targets(std::move(given)) {
    worker = std::thread([this, paths = std::move(paths), run = std::move(run)] {
      const exid::scan_end result = exid::scan(paths, run, [this](exid::verdict&& v) {
        // Failures are passed over, as the program's records pass them over.
        if (v.result != exid::outcome::classified) return true;
        std::unique_lock<std::mutex> held(lock);
        has_room.wait(held, [this] { return abandoned || made - given_back < SCAN_QUEUE_MOST; });
        if (abandoned) return false;
        std::swap(slots[made % SCAN_QUEUE_MOST], v);
        if (++made - given_back == SCAN_BATCH) has_verdicts.notify_all();
        return true;
      });
      std::lock_guard<std::mutex> held(lock);
      end = result;
      finished = true;
      has_verdicts.notify_all();  // every thread waiting on this scan
    });
  }

  // Gives back the slots of the verdicts made into records and takes those the scan has made
  // since, waiting for a batch of them; without the interpreter held.
  std::size_t take_more(std::size_t done) {
    std::unique_lock<std::mutex> held(lock);
    // A closed scan hands out nothing more.
    if (abandoned) return done;
    given_back = std::max(given_back, done);
    has_room.notify_one();
    while (!finished && made - done < SCAN_BATCH) {
      if (has_verdicts.wait_for(held, SCAN_WAIT_MOST) == std::cv_status::timeout && made > done) {
        break;
      }
    }
    return made;
  }

  py::dict next() {
    if (next_verdict == taken) {
      const std::size_t done = next_verdict;
      std::size_t now_made;
      {
        py::gil_scoped_release released;
        now_made = take_more(done);
        if (now_made == done) stop();
      }
      // Another Python thread may have taken more meanwhile.
      taken = std::max(taken, now_made);
    }
    if (next_verdict < taken) {
      // Taken out of its slot before a record is made of it: making one may run Python code
      // that lets another thread take verdicts meanwhile. The slot gets the storage of the
      // verdict this thread took last.
      thread_local exid::verdict mine;
      std::swap(mine, slots[next_verdict % SCAN_QUEUE_MOST]);
      ++next_verdict;
      return record_of(mine);
    }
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
      has_room.notify_one();
    }
    std::lock_guard<std::mutex> one_at_a_time(joining);
    if (worker.joinable()) worker.join();
  }

  void close() {
    {
      py::gil_scoped_release released;
      stop();
    }
    next_verdict = taken;
  }

  ~scan_stream() {
    py::gil_scoped_release released;
    stop();
  }
};

// The next record of the scan `self`, as Python's iteration asks for it: called directly, not
// through the binding's dispatch, which would cost more than a record. Nothing, and no error
// set, at the end.
PyObject* next_record(PyObject* self) {
  try {
    return py::handle(self).cast<scan_stream&>().next().release().ptr();
  } catch (py::stop_iteration&) {
    return nullptr;
  } catch (py::error_already_set& error) {
    error.restore();
    return nullptr;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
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
  const py::class_<scan_stream> scan_type =
      py::class_<scan_stream>(module, "Scan")
          .def("__iter__", [](py::object self) { return self; })
          .def("__next__", &scan_stream::next)
          .def("close", &scan_stream::close, "Ends the scan and its threads.")
          .def("__enter__", [](py::object self) { return self; })
          .def("__exit__", [](scan_stream& self, py::args) { self.close(); });
  // for loops and next() call the slot; __next__ stays for those who call it by name.
  reinterpret_cast<PyTypeObject*>(scan_type.ptr())->tp_iternext = next_record;
  module.def("scan", &scan, py::arg("target"), py::arg("recurse") = false,
             py::arg("archives") = false, py::arg("sfx") = false, py::arg("jobs") = 0,
             py::arg("all_names") = false,
             "The records of the files a scan of target (a path or pattern, or a list of them) "
             "finds, in the program's order. Raises OSError(EINVAL) for a target whose "
             "extension matches no program.");
  module.def("categories", &categories, "Every category: id, identifier, English and Dutch text, group.");
}
