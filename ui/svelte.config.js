// Svelte compiler options shared by the build and svelte-check.
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';
import { staticIcons } from './icon-markup.js';

export default {
  preprocess: [staticIcons(), vitePreprocess()],
};
