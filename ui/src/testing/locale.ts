// Stands in for the system's locale: every date and time formatting that asks for the default
// locale (no locale, or an empty list) gets `locale` instead, until `restore` is called. Modules
// that build their formatters when loaded must be imported afresh (vi.resetModules) after it.

type Locales = string | string[] | undefined;

export function useSystemLocale(locale: string): { restore: () => void } {
  const pick = (locales: Locales) =>
    locales === undefined || (Array.isArray(locales) && locales.length === 0) ? locale : locales;

  const RealFormat = Intl.DateTimeFormat;
  const Format = function (locales?: Locales, options?: Intl.DateTimeFormatOptions) {
    return new RealFormat(pick(locales), options);
  } as unknown as typeof Intl.DateTimeFormat;
  Format.supportedLocalesOf = RealFormat.supportedLocalesOf;
  Intl.DateTimeFormat = Format;

  const proto = Date.prototype;
  const real = {
    toLocaleString: proto.toLocaleString,
    toLocaleDateString: proto.toLocaleDateString,
    toLocaleTimeString: proto.toLocaleTimeString,
  };
  for (const name of Object.keys(real) as (keyof typeof real)[]) {
    const original = real[name] as (this: Date, l?: Locales, o?: Intl.DateTimeFormatOptions) => string;
    proto[name] = function (this: Date, locales?: Locales, options?: Intl.DateTimeFormatOptions) {
      return original.call(this, pick(locales), options);
    } as never;
  }

  return {
    restore() {
      Intl.DateTimeFormat = RealFormat;
      Object.assign(proto, real);
    },
  };
}
