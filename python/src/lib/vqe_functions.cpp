// run_vqe: the variational eigensolver on a graph's Hamiltonian, one Adam run from the uniform
// state with the chosen ansatz kind.
#include <cstdint>
#include <format>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "binding/entry.hpp"
#include "binding/error.hpp"
#include "binding/result.hpp"
#include "hamiltonian/hamiltonian.hpp"
#include "lib/exact_count.hpp"
#include "lib/functions.hpp"
#include "lib/graph_class.hpp"
#include "vqa/ansatz.hpp"
#include "vqa/vqe.hpp"

namespace kvd::py {

namespace {

constexpr std::uint64_t kMaxCacheBytes = std::uint64_t{1} << 32;

// The ansatz kind named by `name` after Python's own (full Unicode) lower-casing, or none: the
// text is lowered by str.lower on a new str holding it.
std::optional<AnsatzType> ansatz_named(std::string_view name) {
  Ref text = checked(new_str(name));
  Ref lower = checked(PyObject_GetAttrString(reinterpret_cast<PyObject*>(&PyUnicode_Type),
                                             "lower"));
  Ref lowered_text = checked(PyObject_CallOneArg(lower.get(), text.get()));
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(lowered_text.get(), &size);
  if (data == nullptr) throw PythonError{};
  const std::string_view lowered(data, static_cast<std::size_t>(size));
  if (lowered == "hardware_efficient") return AnsatzType::HardwareEfficient;
  if (lowered == "efficient_su2") return AnsatzType::EfficientSU2;
  if (lowered == "korvelan") return AnsatzType::Korvelan;
  return std::nullopt;
}

// With parameter-shift gradients every iteration can add 2n + 1 distinct points to the evaluation
// cache. An entry holds its key (8 bytes per parameter and 8 per 64 of them), the allocation of
// that key, its map node and its share of the buckets, under 8n + 8 ceil(n / 64) + 112 bytes in all;
// 14n + 64 covers that for every n from 26, the fewest parameters of a layer. Runs whose worst case
// exceeds kMaxCacheBytes are refused before anything is built.
void refuse_cache_beyond_memory(AnsatzType type, std::uint64_t depth, std::uint64_t max_iters) {
  const ExactCount n = ExactCount{make_ansatz(type, 1)->num_parameters()} * depth;
  const ExactCount bytes = ExactCount{max_iters} * (n * 2 + 1) * (n * 14 + 64);
  if (bytes > kMaxCacheBytes) {
    raise_value_error(std::format(
        "depth {} and max_iters {} could need {} bytes for the evaluation cache; at most {} are "
        "supported",
        depth, max_iters, bytes.decimal(), kMaxCacheBytes));
  }
}

constexpr char kDoc[] =
    "run_vqe(graph, depth=2, max_iters=100, ansatz_type=\"hardware_efficient\")\n--\n\n"
    "Run VQE (Variational Quantum Eigensolver) to find the ground state energy\n\n"
    "Args:\n"
    "    graph (KorvelanGraph): The graph to create the Hamiltonian from\n"
    "    depth (int): Ansatz circuit depth (default: 2)\n"
    "    max_iters (int): Maximum optimization iterations (default: 100)\n"
    "    ansatz_type (str): Type of ansatz - \"hardware_efficient\", \"korvelan\", or "
    "\"efficient_su2\" (default: \"hardware_efficient\")\n\n"
    "Returns:\n"
    "    dict: Dictionary containing:\n"
    "        - 'ground_state_energy': The computed ground state energy\n"
    "        - 'classical_ground_energy': Exact ground state energy for comparison\n"
    "        - 'error': Absolute error from exact result\n"
    "        - 'iterations': Number of optimization iterations\n"
    "        - 'final_state': The final quantum state probabilities\n\n"
    "Example:\n"
    "    >>> graph = KorvelanGraph()\n"
    "    >>> result = run_vqe(graph, depth=2, max_iters=100)\n"
    "    >>> print(f\"Ground state energy: {result['ground_state_energy']:.6f}\")";

Ref run_vqe(const KorvelanGraph& graph, std::uint64_t depth, std::uint64_t max_iters,
            const std::string& ansatz_type) {
  if (depth == 0) raise_value_error("depth must be positive");
  if (max_iters == 0) raise_value_error("max_iters must be positive");
  const std::optional<AnsatzType> type = ansatz_named(ansatz_type);
  if (!type) {
    raise_value_error(
        "ansatz_type must be 'hardware_efficient', 'korvelan', or 'efficient_su2'");
  }
  refuse_cache_beyond_memory(*type, depth, max_iters);

  auto hamiltonian = std::make_shared<const Hamiltonian>(
      Hamiltonian::make(graph, HamiltonianParams::defaults()));
  const VQE vqe = VQEBuilder::make()
                      .with_hamiltonian(std::move(hamiltonian))
                      .with_ansatz_type(*type)
                      .with_ansatz_depth(depth)
                      .with_optimizer_config(OptimizerConfig{
                          .max_iterations = max_iters,
                          .tolerance = 1e-6,
                          .energy_tolerance = 0.001,
                          .learning_rate = 0.01,
                          .gradient_method = GradientMethod::ParameterShift,
                          .verbose = false,
                      })
                      .with_optimizer_type(OptimizerType::Adam)
                      .build();
  const VQEResult result = vqe.run();

  Dict out;
  out.set("ground_state_energy", result.ground_state_energy);
  out.set("classical_ground_energy", result.classical_ground_energy);
  out.set("error", result.error);
  out.set("iterations", result.optimization.iterations);
  out.set("final_state", result.final_state.probabilities());
  return out.release();
}

constexpr Function kRunVqe{"run_vqe", kDoc, param<GraphArg>("graph"), param<Unsigned>("depth", 2),
                           param<Unsigned>("max_iters", 100),
                           param<Text>("ansatz_type", "hardware_efficient")};

}  // namespace

PyMethodDef kRunVqeDef = method_def<kRunVqe, run_vqe>();

}  // namespace kvd::py
