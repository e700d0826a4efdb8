"""Every extension module of kestrum.analysis ships a stub beside it that names what the module
holds: editors read the stubs, since the documented docstrings hide the generated signatures."""
import ast
import importlib
import importlib.machinery
import importlib.util
import inspect
import pathlib
import pkgutil

import pytest

import kestrum.analysis

EXTENSIONS = tuple(importlib.machinery.EXTENSION_SUFFIXES)


def extension_modules():
    return sorted(info.name for info in pkgutil.walk_packages(kestrum.analysis.__path__, "kestrum.analysis.")
                  if importlib.util.find_spec(info.name).origin.endswith(EXTENSIONS))


def exported(tree):
    """The public names a stub exports: what it defines, and what it imports under the same name."""
    names = set()
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, (ast.Assign, ast.AnnAssign)):
            targets = node.targets if isinstance(node, ast.Assign) else [node.target]
            names.update(t.id for t in targets if isinstance(t, ast.Name))
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            names.update(a.asname for a in node.names if a.asname == a.name.rpartition(".")[2])
    return {name for name in names if not name.startswith("_")}


def declared_all(tree):
    for node in tree.body:
        if isinstance(node, ast.Assign) and any(getattr(t, "id", None) == "__all__" for t in node.targets):
            return ast.literal_eval(node.value)
    return None


# The modules a module binds for its own use (pd, np, movarex, ...) are left out on both sides.
@pytest.mark.parametrize("name", extension_modules())
def test_stub_names_what_the_module_holds(name):
    module = importlib.import_module(name)
    path = pathlib.Path(module.__file__)
    stub = path.with_name(path.name.split(".")[0] + ".pyi")
    assert stub.is_file(), f"{stub.name} is not installed beside {name}"
    tree = ast.parse(stub.read_text(encoding="utf-8"))
    held = {n for n, value in vars(module).items() if not n.startswith("_") and not inspect.ismodule(value)}
    assert {n for n in exported(tree) if not inspect.ismodule(getattr(module, n, None))} == held
    assert declared_all(tree) == getattr(module, "__all__", None)
