// Entry point: the style sheet, then the root component mounted into #app.
import { mount } from 'svelte';
import './app.css';
import App from './App.svelte';

const target = document.getElementById('app');
if (!target) throw new Error('Tallyhour: #app root element not found');

export default mount(App, { target });
