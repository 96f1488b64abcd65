// Screens and dialogs the first screen does not show, loaded as their own script when first wanted.
import { writable, type Readable } from 'svelte/store';

export type LazyComponent<T> = {
  /** The loaded component; null until the first load has finished. */
  component: Readable<T | null>;
  /** True while a load runs. */
  loading: Readable<boolean>;
  /** Starts the load unless it ran already or is running; a failed load is tried again on the next call. */
  load(): Promise<void>;
};

export function lazyComponent<T>(importer: () => Promise<{ default: T }>): LazyComponent<T> {
  const component = writable<T | null>(null);
  const loading = writable(false);
  let pending: Promise<void> | null = null;

  function load(): Promise<void> {
    if (pending) return pending;
    loading.set(true);
    pending = importer().then(
      (module) => {
        component.set(module.default);
        loading.set(false);
      },
      (error) => {
        // A script that did not arrive leaves the page as it was; the next opening asks again.
        pending = null;
        loading.set(false);
        console.error('Tallyhour: a part of the interface did not load', error);
      },
    );
    return pending;
  }

  return { component, loading, load };
}
