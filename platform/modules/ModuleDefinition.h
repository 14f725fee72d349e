/*
 * Builds a module's JavaScript interface through chained setters and turns each typed C++ callable
 * into an untyped entry that takes a vector of Values. The function templates read the callable's
 * parameter types from its call operator and record how many arguments are required and allowed.
 * Each body is wrapped so that every call converts its Values through ArgumentConverter before
 * invoking it. Async wrappers convert the arguments at once and return a deferred call that later
 * receives the promise. The getters and findSync/findAsync expose the result to the code that
 * dispatches calls.
 */
#pragma once

#include "platform/modules/ArgumentConversion.h"
#include "platform/modules/Promise.h"

#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace platform {

/// Where the framework runs an asynchronous function.
enum class RunOn { frameworkQueue, mainQueue };

/// A module's declared JavaScript interface: its name, functions, events and hooks.
class ModuleDefinition {
public:
  /// A synchronous function: takes the converted arguments, returns the result (null for none).
  /// It may throw `ErrorException`, which reaches JavaScript as a thrown error.
  using SyncBody = std::function<Value(const std::vector<Value>&)>;
  /// An asynchronous function, in two steps: converting the arguments (on the caller's thread; it
  /// throws `ArgumentError` for arguments the function cannot take) gives the call, which then
  /// runs on the function's queue with the promise to settle.
  using AsyncCall = std::function<void(const Promise&)>;
  using AsyncBody = std::function<AsyncCall(const std::vector<Value>&)>;

  struct SyncFunction {
    std::string name;
    // One past the index of the last parameter whose type is not an optional argument; see
    // requiredCount.
    std::size_t requiredArguments;
    // The callable's parameter count, which is the most arguments it can take.
    std::size_t maximumArguments;
    SyncBody body;
  };
  struct AsyncFunction {
    std::string name;
    std::size_t requiredArguments;
    std::size_t maximumArguments;
    RunOn runOn;
    AsyncBody body;
  };

  ModuleDefinition& name(std::string moduleName) {
    name_ = std::move(moduleName);
    return *this;
  }

  /// Declares a synchronous function from a callable taking typed arguments.
  template <class F> ModuleDefinition& function(std::string functionName, F body) {
    using Traits = CallableTraits<decltype(&F::operator())>;
    // Traits reads the parameters of F::operator(), so F needs exactly one non-template call
    // operator, as a non-generic lambda has.
    syncFunctions_.push_back(makeSync<typename Traits::Result>(
        std::move(functionName), std::move(body), typename Traits::Arguments{}));
    return *this;
  }

  /// Declares an asynchronous function from a callable taking typed arguments and, last, the
  /// promise (`const Promise&`).
  template <class F>
  ModuleDefinition& asyncFunction(std::string functionName, F body,
                                  RunOn runOn = RunOn::frameworkQueue) {
    using Traits = CallableTraits<decltype(&F::operator())>;
    // The promise is dropped from the type list, so the counts and conversions cover only the
    // JavaScript arguments; the callable's last parameter must be the promise.
    asyncFunctions_.push_back(makeAsync(std::move(functionName), std::move(body), runOn,
                                        typename Traits::ArgumentsWithoutLast{}));
    return *this;
  }

  // Replaces any earlier list rather than adding to it.
  ModuleDefinition& events(std::vector<std::string> names) {
    events_ = std::move(names);
    return *this;
  }
  // A later call replaces the earlier hook; the same holds for onDestroy.
  ModuleDefinition& onCreate(std::function<void()> hook) {
    onCreate_ = std::move(hook);
    return *this;
  }
  ModuleDefinition& onDestroy(std::function<void()> hook) {
    onDestroy_ = std::move(hook);
    return *this;
  }

  const std::string& name() const { return name_; }
  const std::vector<SyncFunction>& syncFunctions() const { return syncFunctions_; }
  const std::vector<AsyncFunction>& asyncFunctions() const { return asyncFunctions_; }
  const std::vector<std::string>& events() const { return events_; }
  const std::function<void()>& onCreateHook() const { return onCreate_; }
  const std::function<void()>& onDestroyHook() const { return onDestroy_; }

  const SyncFunction* findSync(const std::string& functionName) const;
  const AsyncFunction* findAsync(const std::string& functionName) const;

private:
  // An empty carrier that passes a parameter pack of argument types into makeSync and makeAsync by
  // value.
  template <class... T> struct TypeList {};

  // DropLast moves types one at a time into Done until a single type remains, then discards that
  // type; for example, <int, string, Promise> goes <> to <int> to <int, string>. With no types it
  // yields an empty list.
  template <class Done, class... Rest> struct DropLast;
  template <class... Done> struct DropLast<TypeList<Done...>> { using type = TypeList<Done...>; };
  template <class... Done, class Last> struct DropLast<TypeList<Done...>, Last> {
    using type = TypeList<Done...>;
  };
  template <class... Done, class Head, class Next, class... Rest>
  struct DropLast<TypeList<Done...>, Head, Next, Rest...> {
    using type = typename DropLast<TypeList<Done..., Head>, Next, Rest...>::type;
  };

  template <class Signature> struct CallableTraits;
  // Matches a const call operator. decay strips references and const, so a parameter declared
  // const std::string& is converted as std::string.
  template <class C, class R, class... A> struct CallableTraits<R (C::*)(A...) const> {
    using Result = R;
    using Arguments = TypeList<std::decay_t<A>...>;
    using ArgumentsWithoutLast = typename DropLast<TypeList<>, std::decay_t<A>...>::type;
  };
  // A non-const call operator, as a mutable lambda has, is treated like a const one.
  template <class C, class R, class... A>
  struct CallableTraits<R (C::*)(A...)> : CallableTraits<R (C::*)(A...) const> {};

  template <class... A> static std::size_t requiredCount() {
    std::size_t required = 0;
    std::size_t index = 0;
    ((++index, required = IsOptionalArgument<A>::value ? required : index), ...);
    return required;
  }

  template <class... A, std::size_t... I>
  static std::tuple<A...> convert(const std::vector<Value>& values, std::index_sequence<I...>) {
    // Missing trailing arguments reach the converter as this null Value, along with their index;
    // being static, it outlives the call.
    static const Value null;
    // A braced initializer evaluates its elements in order, so the arguments are converted by
    // ascending index.
    return std::tuple<A...>{ArgumentConverter<A>::from(I < values.size() ? values[I] : null, I)...};
  }

  template <class R, class F, class... A>
  static SyncFunction makeSync(std::string functionName, F body, TypeList<A...>) {
    // Conversion runs inside the wrapper on every call, so a conversion failure propagates out of
    // the SyncBody to its caller.
    SyncBody wrapped = [body = std::move(body)](const std::vector<Value>& values) -> Value {
      auto arguments = convert<A...>(values, std::index_sequence_for<A...>{});
      if constexpr (std::is_void_v<R>) {
        std::apply(body, std::move(arguments));
        // A void callable yields a null Value.
        return Value{};
      } else {
        return Value(std::apply(body, std::move(arguments)));
      }
    };
    return SyncFunction{std::move(functionName), requiredCount<A...>(), sizeof...(A),
                        std::move(wrapped)};
  }

  template <class F, class... A>
  static AsyncFunction makeAsync(std::string functionName, F body, RunOn runOn, TypeList<A...>) {
    AsyncBody wrapped = [body = std::move(body)](const std::vector<Value>& values) -> AsyncCall {
      // The arguments are converted when the outer body runs on the caller's thread, before any
      // hop to a queue; only the returned call touches the promise.
      auto arguments = convert<A...>(values, std::index_sequence_for<A...>{});
      // The call owns a copy of body and the converted tuple. It is mutable so each argument can
      // be moved into body, which means a second run would see moved-from arguments.
      return [body, arguments = std::move(arguments)](const Promise& promise) mutable {
        std::apply([&](auto&... converted) { body(std::move(converted)..., promise); }, arguments);
      };
    };
    // Both counts come from the list without the promise.
    return AsyncFunction{std::move(functionName), requiredCount<A...>(), sizeof...(A), runOn,
                         std::move(wrapped)};
  }

  std::string name_;
  std::vector<SyncFunction> syncFunctions_;
  std::vector<AsyncFunction> asyncFunctions_;
  std::vector<std::string> events_;
  std::function<void()> onCreate_;
  std::function<void()> onDestroy_;
};

} // namespace platform
