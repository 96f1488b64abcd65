// The entry list as the store pages it: the pages held, the window of rows on screen, and the loads that
// keep them current. Made while the view is set up, so its watches end with the view.
import { fromStore, get } from 'svelte/store';
import { errorText } from '../api/bridge';
import { CommandApi } from '../api/commands';
import type { EntryView, Id } from '../api/types';
import { afterFirstPaint } from '../app/firstScreen';
import { learnMembers, type EntriesPrefetch } from '../stores/session';
import {
  currentUser,
  filterClientIds,
  filterMemberIds,
  filterProjectIds,
  filterTagIds,
  grouping,
  periodFilter,
  showArchivedTasks,
} from '../stores/state';
import {
  DEFAULT_METRICS,
  entryViewQuery,
  ListLayout,
  listKey,
  pageOf,
  pagesOf,
  windowSections,
  type RowMetrics,
  type ShownStack,
} from './entryView';

// Rows a little above and below the screen are drawn too, so a short scroll shows no gap.
const OVERSCAN_STACKS = 8;
const WARM_UP_DELAY_MS = 1500;

const userId = () => get(currentUser)?.id ?? null;

export class PagedList {
  /** The list as the store last answered it: its counts, totals and groups. */
  view = $state.raw<EntryView | null>(null);
  /** The pages of stacks held, by page number. */
  pages = $state.raw(new Map<number, ShownStack[]>());
  /** Keys of the stacks shown open, which the store answers with their entries. */
  expanded = $state<string[]>([]);
  /** Raised with every answer shown, so a watcher (a benchmark, a test) knows the list has caught up. */
  answersShown = $state(0);
  /** The scroll area, its scroll offset and height, and the row heights measured in it. */
  scroller = $state<HTMLElement | undefined>();
  scrollTop = $state(0);
  viewportHeight = $state(typeof window === 'undefined' ? 800 : window.innerHeight || 800);
  metrics = $state<RowMetrics>(DEFAULT_METRICS);
  // The first drawing takes the screen's rows only; the rest follow once it is painted.
  private overscan = $state(1);

  readonly layout = $derived(new ListLayout(this.view?.groups ?? [], this.metrics));
  private readonly firstShown = $derived(Math.max(0, this.layout.stackAt(this.scrollTop) - this.overscan));
  private readonly lastShown = $derived(this.layout.stackAt(this.scrollTop + this.viewportHeight) + this.overscan);
  readonly windowed = $derived(windowSections(this.layout, this.pages, this.firstShown, this.lastShown));

  // The query the pages held answer, and a ticket that a newer load takes so older answers are dropped.
  private shownKey = '';
  private generation = 0;
  private readonly requested = new Set<number>();
  private warmTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly onerror: (text: string) => void) {
    void afterFirstPaint().then(() => (this.overscan = OVERSCAN_STACKS));
    // A warm-up not yet begun ends with the view.
    $effect(() => () => {
      if (this.warmTimer) clearTimeout(this.warmTimer);
    });
    // A creator the member map does not know yet (someone who just joined) has the members read again.
    $effect(() => void learnMembers([...this.pages.values()].flat().flatMap((stack) => stack.performers)));
    $effect(() => {
      if (this.view) this.ensurePages(pagesOf(this.firstShown, this.lastShown));
    });
    // Another filter, period, grouping or archive choice asks the store again, from the top.
    const watched = [periodFilter, filterClientIds, filterProjectIds, filterTagIds, filterMemberIds, grouping, showArchivedTasks].map(
      (store) => fromStore<unknown>(store),
    );
    const user = fromStore(currentUser);
    $effect(() => {
      for (const store of watched) void store.current;
      const uid = user.current?.id;
      if (!uid || !this.view) return;
      if (listKey(entryViewQuery(uid, 0)) !== this.shownKey) void this.load(undefined, true);
    });
  }

  /** Draws a sign-in's early answer at once; true when there was one for this list. */
  drawPrefetched(prefetch: EntriesPrefetch | null, key: string): boolean {
    const answer = prefetch?.value ?? null;
    if (!answer) return false;
    this.shownKey = key;
    this.view = answer;
    this.pages = new Map([[0, pageOf(answer)]]);
    this.answersShown = 1;
    return true;
  }

  /**
   * Asks the store for the pages the screen shows (`early` is the first page asked for already) and
   * shows them together, so a reload never flashes an empty list. `toTop` starts at the list's head.
   * Answers the answer of the first page, or null when it failed or a newer load overtook it.
   */
  async load(early?: Promise<EntryView>, toTop = false, focusEntryId: Id | null = null): Promise<EntryView | null> {
    const uid = userId();
    if (!uid) return null;
    const ticket = ++this.generation;
    this.requested.clear();
    this.shownKey = listKey(entryViewQuery(uid, 0));
    if (toTop) this.scrollTo(0);
    const wanted = toTop ? [0] : pagesOf(this.firstShown, this.lastShown);
    try {
      const answers = await Promise.all(
        wanted.map((page, i) =>
          i === 0 && early ? early : CommandApi.listEntryView(entryViewQuery(uid, page, focusEntryId, this.expanded)),
        ),
      );
      if (ticket !== this.generation) return null;
      const held = new Map<number, ShownStack[]>();
      answers.forEach((answer, i) => held.set(wanted[i], pageOf(answer)));
      this.view = answers[0];
      this.pages = held;
      this.answersShown += 1;
      return answers[0];
    } catch (failure) {
      if (ticket === this.generation) this.onerror(errorText(failure));
      return null;
    }
  }

  /** Fetches the pages of the screen that are not held; pages far from it are let go. */
  private ensurePages(needed: number[]) {
    const uid = userId();
    if (!uid) return;
    const keep = new Set(needed.flatMap((page) => [page - 1, page, page + 1]));
    if ([...this.pages.keys()].some((page) => !keep.has(page))) {
      this.pages = new Map([...this.pages].filter(([page]) => keep.has(page)));
    }
    const ticket = this.generation;
    for (const page of needed) {
      if (this.pages.has(page) || this.requested.has(page)) continue;
      this.requested.add(page);
      CommandApi.listEntryView(entryViewQuery(uid, page, null, this.expanded)).then(
        (answer) => {
          this.requested.delete(page);
          if (ticket !== this.generation) return;
          this.view = answer;
          this.pages = new Map(this.pages).set(page, pageOf(answer));
        },
        (failure) => {
          this.requested.delete(page);
          if (ticket === this.generation) this.onerror(errorText(failure));
        },
      );
    }
  }

  /** Opens or closes a stack; an open one is asked for again with its entries. */
  toggle(key: string) {
    this.expanded = this.expanded.includes(key) ? this.expanded.filter((k) => k !== key) : [...this.expanded, key];
    void this.load();
  }

  /**
   * Scrolls to the entry's stack in the list as the stores filter it and loads the pages around it;
   * null when the list does not hold it. A list that cannot be read is the caller's failure.
   */
  async locate(entryId: Id): Promise<number | null> {
    const uid = userId();
    if (!uid) return null;
    const answer = await CommandApi.listEntryView(entryViewQuery(uid, 0, entryId));
    if (answer.focus === null) return null;
    this.view = answer;
    const at = new ListLayout(answer.groups, this.metrics).stackTop(answer.focus);
    this.scrollTo(Math.max(0, at - this.viewportHeight / 2));
    await this.load();
    return answer.focus;
  }

  /**
   * The first screen asks for its period only; a moment later the store reads the whole history once,
   * so the first change to another period or filter answers as quickly as every later one.
   */
  warmUpWholeHistory() {
    const uid = userId();
    if (!uid || this.warmTimer) return;
    this.warmTimer = setTimeout(() => {
      // Only a head start for the store: a list it cannot read fails, and says so, at its own next load.
      void CommandApi.listEntryView({ ...entryViewQuery(uid, 0), preset: 'all', limit: 1 }).catch(() => {});
    }, WARM_UP_DELAY_MS);
  }

  /** Every entry of the pages held, for the look-ups by id. */
  heldEntries() {
    return [...this.pages.values()].flat().flatMap((stack) => stack.entries);
  }

  private scrollTo(top: number) {
    this.scrollTop = top;
    if (this.scroller) this.scroller.scrollTop = top;
  }
}
