# Puts the Node.js that scripts/deps.sh installed into .cache/node (on a
# system whose own Node.js is too old for the web tools) first on PATH.
# Source it; it needs $here, the repository's root.
if [ -x "$here/.cache/node/bin/node" ]; then
  case ":$PATH:" in
    *":$here/.cache/node/bin:"*) ;;
    *) export PATH="$here/.cache/node/bin:$PATH" ;;
  esac
fi
