#pragma once
// Awaiting the sign-in gate from a task. Includes Asio: for the .cpp files of tasks only.
//
//   auto pass = co_await pass_sign_in_gate(engine.sign_in_gate);  // left when `pass` ends
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "app/sync/sign_in_gate.hpp"

namespace vigil::app {

inline asio::awaitable<SignInGatePass> pass_sign_in_gate(SignInGate& gate) {
  // Named before the co_await: g++ 12 corrupts the heap when a capturing lambda is built inside
  // an awaited expression.
  auto initiate = [&gate](auto handler) {
    gate.enter([handler = std::move(handler)]() mutable {
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, std::move(handler));
    });
  };
  auto entered = asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiate, asio::use_awaitable);
  co_await std::move(entered);
  co_return SignInGatePass(gate);
}

}  // namespace vigil::app
