// A managed client of the native library: it loads quendix_csharp_x64 through
// P/Invoke, drives it with its own callbacks and checks what comes back.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;

namespace Quendix.Host
{
    // Marks a static method without arguments as one suite of checks. Each
    // area of the library keeps its suites in a file of its own.
    [AttributeUsage(AttributeTargets.Method)]
    public class SuiteAttribute : Attribute
    {
    }

    public class CollectingLog
    {
        public readonly List<string> Lines = new List<string>();
        public readonly LogCallback Callback;

        public CollectingLog()
        {
            // Held in a field: the delegate must outlive the native logger.
            Callback = message => Lines.Add(Marshal.PtrToStringAnsi(message));
        }
    }

    public static partial class Checks
    {
        static int passed;
        static int failed;

        public static void Expect(bool condition, string what)
        {
            if (condition)
            {
                passed++;
            }
            else
            {
                failed++;
                Console.WriteLine("FAILED: " + what);
            }
        }

        public static void ExpectEqual<T>(T expected, T actual, string what)
        {
            Expect(EqualityComparer<T>.Default.Equals(expected, actual),
                   what + ": expected " + expected + ", got " + actual);
        }

        [Suite]
        static void Version()
        {
            ExpectEqual(8, Native.csharp_NativeImageDecodingHelper_getVersion(), "version");
        }

        [Suite]
        static void Loggers()
        {
            var log = new CollectingLog();
            IntPtr logger = Native.csharp_NativeImageDecodingHelper_createLogger(log.Callback);
            Expect(logger != IntPtr.Zero, "logger handle");
            Native.csharp_NativeImageDecodingHelper_deleteLogger(logger);
            Native.csharp_NativeImageDecodingHelper_deleteLogger(IntPtr.Zero);
            ExpectEqual(0, log.Lines.Count, "a logger alone logs nothing");
            GC.KeepAlive(log);
        }

        public static int Main()
        {
            var suites = Assembly.GetExecutingAssembly().GetTypes()
                .SelectMany(type => type.GetMethods(BindingFlags.Static | BindingFlags.Public |
                                                    BindingFlags.NonPublic))
                .Where(method => method.GetCustomAttributes(typeof(SuiteAttribute), false).Length > 0)
                .OrderBy(method => method.DeclaringType.Name + "." + method.Name);
            foreach (MethodInfo suite in suites)
            {
                try
                {
                    suite.Invoke(null, null);
                }
                catch (TargetInvocationException exception)
                {
                    failed++;
                    Console.WriteLine("FAILED: " + suite.Name + " threw " + exception.InnerException);
                }
            }
            Console.WriteLine(passed + " passed, " + failed + " failed");
            return failed == 0 ? 0 : 1;
        }
    }
}
