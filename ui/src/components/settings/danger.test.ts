// @vitest-environment jsdom
// The Danger tab in a page: its counts agree with their number in both languages, and a delete shows
// no figures before the first progress message brings them.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBackend, uninstallBackend, type TestBackend } from '../../lib/testing/backend';

let backend: TestBackend;
let mounted: Record<string, unknown>[] = [];
let svelte: typeof import('svelte');
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

async function show(language: 'en' | 'ru') {
  (await import('../../lib/i18n')).setLanguage(language);
  const component = (await import('./DangerTab.svelte')).default;
  const target = document.createElement('div');
  document.body.appendChild(target);
  mounted.push(svelte.mount(component, { target, props: {} }));
  svelte.flushSync();
  await settle();
  svelte.flushSync();
  return target;
}

async function click(target: HTMLElement, element: HTMLElement | null | undefined) {
  expect(element, target.innerHTML).toBeTruthy();
  element!.click();
  svelte.flushSync();
  await settle();
  svelte.flushSync();
}

function button(target: HTMLElement, text: RegExp): HTMLElement | undefined {
  return [...target.querySelectorAll<HTMLElement>('button')].find((b) => text.test(b.textContent ?? ''));
}

beforeEach(async () => {
  vi.resetModules();
  svelte = await import('svelte');
  (await import('../../lib/stores/state')).currentUser.set({
    id: 'u1', login: 'ann', email: '', full_name: 'Ann', timezone: 'UTC', is_admin: false, created_at: null,
  });
});

afterEach(() => {
  for (const instance of mounted) svelte.unmount(instance);
  mounted = [];
  document.body.innerHTML = '';
  uninstallBackend();
});

describe('the Danger tab', () => {
  const cases: { name: string; language: 'en' | 'ru'; count: number; others: number; hint: string; message: string; box: string }[] = [
    {
      name: 'English, one of each',
      language: 'en',
      count: 2,
      others: 1,
      hint: '2 entries in the period, 1 of them made by other members.',
      message: 'Delete 1 entry for the period?',
      box: 'Also delete 1 entry made by other members',
    },
    {
      name: 'English, many',
      language: 'en',
      count: 7,
      others: 2,
      hint: '7 entries in the period, 2 of them made by other members.',
      message: 'Delete 5 entries for the period?',
      box: 'Also delete 2 entries made by other members',
    },
    {
      name: 'Russian, one',
      language: 'ru',
      count: 22,
      others: 1,
      hint: 'За период 22 записи, из них других участников: 1.',
      message: 'Удалить 21 запись за период?',
      box: 'Удалить и 1 запись других участников',
    },
    {
      name: 'Russian, many',
      language: 'ru',
      count: 12,
      others: 5,
      hint: 'За период 12 записей, из них других участников: 5.',
      message: 'Удалить 7 записей за период?',
      box: 'Удалить и 5 записей других участников',
    },
  ];
  for (const c of cases) {
    it(`says its counts in number: ${c.name}`, async () => {
      backend = installBackend({
        count_entries_for_period: (args) => (args.ofOthers ? c.others : c.count),
      });
      const target = await show(c.language);
      await click(target, target.querySelector<HTMLElement>('[data-th-delete-period] .th-btn:not([data-th-delete-entries])'));
      expect(target.querySelector('[data-th-others-count]')?.textContent).toBe(c.hint);
      await click(target, target.querySelector<HTMLElement>('[data-th-delete-entries]'));
      const dialog = document.querySelector('.th-confirm')!;
      expect(dialog.querySelector('.th-modal-text')?.textContent).toContain(c.message);
      expect(dialog.querySelector('.th-confirm-check')?.textContent?.trim()).toBe(c.box);
    });
  }

  it('shows no progress figures until the first message brings them', async () => {
    let progress: { deliver: (message: unknown) => void } | null = null;
    let finish: (n: number) => void = () => {};
    backend = installBackend({
      count_entries_for_period: (args) => (args.ofOthers ? 0 : 4),
      bulk_delete_period: (args) => {
        progress = args.onProgress as typeof progress;
        return new Promise<number>((resolve) => (finish = resolve));
      },
    });
    const target = await show('ru');
    await click(target, target.querySelector<HTMLElement>('[data-th-delete-period] .th-btn:not([data-th-delete-entries])'));
    await click(target, target.querySelector<HTMLElement>('[data-th-delete-entries]'));
    await click(target, button(document.body, /Удалить/) && document.querySelector<HTMLElement>('.th-confirm .th-btn-danger'));
    const section = target.querySelector('[data-th-delete-period]')!;
    expect(section.textContent).toContain('Удаление…');
    expect(section.textContent).not.toContain('0 из 0');
    expect(section.querySelector('[role="progressbar"]')?.hasAttribute('aria-valuenow')).toBe(false);

    progress!.deliver({ processed: 1, total: 4 });
    svelte.flushSync();
    expect(section.textContent).toContain('Удаление: 1 из 4 (25%)');
    expect(section.querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow')).toBe('25');
    finish(4);
    await settle();
  });
});
