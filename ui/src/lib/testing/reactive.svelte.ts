// Test support: a deeply reactive object, as a parent component's state is, for props a component binds into.
export function reactive<T extends object>(value: T): T {
  const state = $state(value);
  return state;
}

// Test support: effects made outside a component (as a helper that makes them is called), until the returned stop.
export function effectRoot(setup: () => void): () => void {
  return $effect.root(setup);
}
