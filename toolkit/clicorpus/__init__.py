"""The clicorpus toolkit: the `clicorpus` command and its subcommands.

Each subcommand is a module of this package with `main(argv) -> int`
(0 all well, 1 a failure found, 2 bad usage or input, in one line); the
command (cli.py) knows where the build's or the installation's runner,
programs and data are, and gives those as defaults through the environment
(see `context`).
"""
