// Entry point: the style sheet, then the root component mounted into #app.
import { mount } from 'svelte';
import './app.css';
import App from './App.svelte';
import PickerMagnifier from './components/screens/PickerMagnifier.svelte';
import { isDesktop } from './lib/api/bridge';
import { currentWindowLabel } from './lib/shell/shell';
import { applyFontLists } from './lib/theme/fonts';

// Asked before anything is drawn: its answer is in before the first screen is laid out.
void applyFontLists();

const target = document.getElementById('app');
if (!target) throw new Error('Tallyhour: #app root element not found');

// The Windows build's hidden "picker" window shows the magnifier; every other window the application.
const root = isDesktop && currentWindowLabel() === 'picker' ? PickerMagnifier : App;

export default mount(root, { target });
