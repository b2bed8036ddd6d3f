// _kvd_worker_probe: a test-only module that looks at the worker pool's threads from a process
// that loaded the C++ runtime together with the module, as Python does: there glibc makes the
// runtime's thread-local block on a thread's first touch, and ends the process when it has no
// memory for it then. The module's allocations fail on request (test_support).
#include <link.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "binding/entry.hpp"
#include "binding/error.hpp"
#include "binding/result.hpp"
#include "graph/korvelan.hpp"
#include "hamiltonian/hamiltonian.hpp"
#include "platform/worker_pool.hpp"
#include "quantum/state.hpp"
#include "test_support/failing_allocation.hpp"
#include "vqa/ansatz.hpp"
#include "vqa/cost_function.hpp"

namespace kvd::py {
namespace {

// Whether the calling thread has the C++ runtime's thread-local block; nothing when the runtime
// has no block of its own (it was not loaded with a thread-local block made on first touch).
std::optional<bool> runtime_block_made() {
  struct Look {
    bool found = false;
    bool made = false;
  } look;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& look = *static_cast<Look*>(data);
        if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "libstdc++") == nullptr ||
            info->dlpi_tls_modid == 0) {
          return 0;
        }
        look.found = true;
        look.made = info->dlpi_tls_data != nullptr;
        return 1;
      },
      &look);
  if (!look.found) return std::nullopt;
  return look.made;
}

// A fresh depth-4 Korvelan cost function, with an empty cache, over the graph's Hamiltonian.
std::unique_ptr<VQECostFunction> korvelan_cost(std::shared_ptr<const Hamiltonian> hamiltonian) {
  return std::make_unique<VQECostFunction>(std::move(hamiltonian),
                                           make_ansatz(AnsatzType::Korvelan, 4),
                                           QuantumState::uniform_superposition());
}

// worker_runtime_state(mode): runs ordinary gradients of a depth-4 Korvelan cost function on the
// process pool, then gradients in which one of the workers' allocations fails (at points spread
// over all of them), then maps in which every worker of the pool takes part, each item telling
// whether its thread has the runtime's block; with mode "touch" the items first touch the
// runtime's exception state themselves, as a throw or catch would.
Ref worker_runtime_state(const std::string& mode) {
  const bool touch = mode == "touch";
  if (!touch && mode != "plain") raise_value_error("unknown mode: " + mode);
  const auto before = runtime_block_made();
  if (!before) raise_runtime_error("the C++ runtime has no thread-local block made on first touch");
  const auto hamiltonian = std::make_shared<const Hamiltonian>(
      Hamiltonian::make(KorvelanGraph::make(), HamiltonianParams::defaults()));
  std::vector<double> p(104);
  for (std::size_t k = 0; k < p.size(); ++k) p[k] = std::sin(1.3 * static_cast<double>(k) + 0.2);
  const auto expected = korvelan_cost(hamiltonian)->gradient(p, GradientMethod::ParameterShift);
  // The allocations the workers make in a first gradient, then a failure at points among them.
  test_support::fail_allocation_elsewhere(SIZE_MAX);
  korvelan_cost(hamiltonian)->gradient(p, GradientMethod::ParameterShift);
  const std::size_t allocations = test_support::stop_failing_allocations();
  std::uint64_t trials = 0, failed = 0, recovered = 0;
  for (std::size_t k = 0; k < allocations; k += 1 + allocations / 12) {
    ++trials;
    const auto cost = korvelan_cost(hamiltonian);
    test_support::fail_allocation_elsewhere(k);
    try {
      cost->gradient(p, GradientMethod::ParameterShift);
    } catch (const std::bad_alloc&) {
      ++failed;
    }
    test_support::stop_failing_allocations();
    if (cost->gradient(p, GradientMethod::ParameterShift) == expected) ++recovered;
  }
  // Items long enough that every worker joins; the maps repeat until each has been seen.
  WorkerPool& pool = process_pool();
  struct Seen {
    pid_t thread;
    bool made;
  };
  std::set<pid_t> threads;
  std::uint64_t made = 0;
  for (int round = 0; round < 50 && threads.size() < pool.workers(); ++round) {
    const auto seen = pool.map(16 * pool.participants(SIZE_MAX), [&](std::size_t) {
      if (touch) {
        const int uncaught = std::uncaught_exceptions();
        asm volatile("" : : "r"(uncaught));
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      return Seen{gettid(), runtime_block_made().value_or(true)};
    });
    for (const Seen& s : seen) {
      if (threads.insert(s.thread).second && s.made) ++made;
    }
  }
  Dict result;
  result.set("allocations", static_cast<std::uint64_t>(allocations));
  result.set("trials", trials);
  result.set("failed", failed);
  result.set("recovered", recovered);
  result.set("workers", static_cast<std::uint64_t>(pool.workers()));
  result.set("seen", static_cast<std::uint64_t>(threads.size()));
  result.set("made", made);
  result.set("caller_made", runtime_block_made().value_or(false));
  return result.release();
}

constexpr Function kWorkerRuntimeState{"worker_runtime_state", nullptr, param<Text>("mode")};

PyMethodDef g_functions[] = {
    method_def<kWorkerRuntimeState, worker_runtime_state>(),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT, "_kvd_worker_probe", nullptr, -1, g_functions,
    nullptr,               nullptr,             nullptr, nullptr,
};

}  // namespace
}  // namespace kvd::py

PyMODINIT_FUNC PyInit__kvd_worker_probe() { return PyModule_Create(&kvd::py::g_definition); }
