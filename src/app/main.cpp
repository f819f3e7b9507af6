/*
 * Hands control to run(); if that returns, the exit code is 0.
 */
#include "app/run.hpp"

int main() { qs::app::run(); }
